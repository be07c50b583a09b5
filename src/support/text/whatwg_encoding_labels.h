#pragma once

#include <optional>
#include <string_view>

namespace quillmere {

// The encoding a label names by the WHATWG Encoding Standard's label table ("latin1" is
// "windows-1252", "utf8" is "UTF-8"): its canonical name, or none for a label the table does
// not hold. Leading and trailing ASCII white space is ignored and letters match in any ASCII case.
std::optional<std::string_view> whatwg_encoding_for_label(std::string_view label);

}  // namespace quillmere
