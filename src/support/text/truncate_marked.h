#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmere {

// `text` cut to about `limit` bytes (never inside a UTF-8 character) with a mark that says so:
// "…[truncated, 1048576 of 20971520 bytes]". A text within the limit is kept as it is.
std::string truncate_marked(std::string_view text, std::size_t limit);
// The same of a text that is the start of `total_bytes` bytes (at least its own size), read in
// part: the mark names that total, and a text cut short of it is marked even within the limit.
std::string truncate_marked(std::string_view text, std::size_t limit, std::size_t total_bytes);

}  // namespace quillmere
