#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

// The type name a public key blob starts with, when the blob decodes as a public key of a type
// the SSH library knows; none otherwise.
std::optional<std::string> ssh_key_blob_type(std::string_view blob);

}  // namespace quillmere
