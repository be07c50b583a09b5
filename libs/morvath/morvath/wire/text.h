#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "morvath/wire/value.h"

namespace morvath {

// UTF-8 to UTF-16LE bytes; an invalid sequence becomes U+FFFD.
void append_utf16le(std::vector<uint8_t>& out, std::string_view utf8);
size_t utf16_units(std::string_view utf8);

// UTF-16LE bytes to UTF-8; an unpaired surrogate becomes U+FFFD. An odd byte count is a
// protocol error.
std::string utf16le_to_utf8(std::span<const uint8_t> bytes);
// The same for text in pieces (the chunks of a long value); a code unit or a surrogate pair may
// be split between pieces.
std::string utf16le_chunks_to_utf8(std::span<const std::span<const uint8_t>> chunks);

// The Windows code page of a collation (sort id first, then the locale).
unsigned collation_code_page(const TdsCollation& collation);

// Single- or multi-byte text of the collation's code page to UTF-8; undecodable bytes become
// U+FFFD.
std::string code_page_to_utf8(std::span<const uint8_t> bytes, const TdsCollation& collation);

}  // namespace morvath
