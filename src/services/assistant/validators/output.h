#pragma once

#include <cstddef>

#include "support/json/json.h"

namespace quillmere {

// A tool result whose compact JSON text is longer than this is shaped before the model sees it.
inline constexpr std::size_t kToolOutputByteCap = 32768;
// The longest text prefix the preview form keeps.
inline constexpr std::size_t kToolOutputPreviewBytes = 32512;

// The value unchanged when its compact JSON fits the cap. Otherwise its longest array member (the
// last of equally long ones) is cut by tenths of what remains, never below one element, until it
// fits, and "size_truncation" says what was cut; a value that still does not fit becomes a preview
// object holding a prefix of its text cut on a character boundary. Never throws on any value.
Json shape_tool_output(Json value);

// The length of the compact JSON text (invalid UTF-8 counted as its replacement characters).
std::size_t compact_json_size(const Json& value);

}  // namespace quillmere
