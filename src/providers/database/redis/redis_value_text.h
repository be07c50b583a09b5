#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "providers/database/redis/resp/resp_value.h"

namespace quillmere {

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// A text of at most `limit` bytes unchanged; a longer one cut at the first character boundary at
// or after `limit`, followed by "…[truncated, {kept} of {full} bytes]".
std::string truncate_value_text(std::string_view text, std::size_t limit);

// Plain decimal without exponent, the fewest digits that read back, no fraction when whole;
// "NaN", "inf", "-inf". How the console shows doubles and binds float parameters.
std::string plain_double_text(double value);

// The shortest text that reads back to the same double, as a score is sent: 3 is "3.0", very
// large or small magnitudes in exponent form ("1e21", "1.5e-7"), "inf", "-inf", "NaN".
std::string score_text(double value);

// A reply as one text: nil empty, integers and doubles in decimal, strings (lossy UTF-8),
// booleans "true"/"false", anything else a short rendering of its kind and content.
std::string redis_value_to_text(const RespValue& value);

// An integer reply, or a text reply that is a whole signed decimal; none otherwise.
std::optional<std::int64_t> redis_value_to_integer(const RespValue& value);

// An unsigned decimal with an optional "+", digits only, no overflow.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

}  // namespace quillmere
