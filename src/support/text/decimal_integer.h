#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillmere {

// One optional "+" or "-", then ASCII digits only, within the signed 64-bit range. No spaces.
std::optional<std::int64_t> parse_decimal_i64(std::string_view text);

// One optional "+", then ASCII digits only, within the unsigned 64-bit range. No spaces.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);

}  // namespace quillmere
