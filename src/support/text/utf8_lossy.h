#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmere {

// The bytes as UTF-8 text: each byte that does not begin a well-formed sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The first `count` Unicode scalar values of well-formed UTF-8 text (all of it when shorter).
std::string_view utf8_prefix(std::string_view text, std::size_t count);
// The longest prefix of at most `max_bytes` bytes that does not split a UTF-8 sequence.
std::string_view utf8_byte_prefix(std::string_view text, std::size_t max_bytes);
// The last `count` scalar values.
std::string_view utf8_suffix(std::string_view text, std::size_t count);

}  // namespace quillmere
