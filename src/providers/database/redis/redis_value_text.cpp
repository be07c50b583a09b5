/*
 * Converts between Redis replies, numbers and text, keeping no state between calls. Replies are
 * rendered by one recursive function that leans on the UTF-8 repair and the plain double format,
 * while scores have a format of their own. The parsers go the other way and answer an empty
 * optional, not an exception, for text they refuse.
 */
#include "providers/database/redis/redis_value_text.h"

#include <charconv>
#include <cmath>

#include "support/text/decimal_integer.h"
#include "support/text/truncate_marked.h"
#include "support/text/utf8_code_point.h"

namespace quillmere {

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Utf8CodePoint cp = decode_utf8(bytes, pos);
    if (cp.length == 0) {
      // Only one byte is skipped, so a valid character right after a bad byte survives: bytes 61
      // FF FE 62 become "a", two replacement characters and "b".
      out += "\xEF\xBF\xBD";
      ++pos;
    } else {
      out.append(bytes.substr(pos, cp.length));
      pos += cp.length;
    }
  }
  return out;
}

std::string truncate_value_text(std::string_view text, std::size_t limit) {
  return truncate_marked(text, limit);
}

std::string plain_double_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Fixed notation spells out every zero: the largest doubles take 309 digits and the smallest
  // over 320 decimals, which fit in 512 characters.
  char buffer[512];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(value);
  return std::string(buffer, end);
}

std::string score_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  const double magnitude = std::fabs(value);
  char buffer[64];
  // Zero is tested apart because it lies below the 1e-5 bound. Inside the range 3 prints as "3"
  // and gains ".0"; 1e16 falls outside and becomes "1e16".
  if (magnitude == 0.0 || (magnitude >= 1e-5 && magnitude < 1e16)) {
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
  }
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  // to_chars writes "1e+21" and "1.5e-07"; the score form is "1e21" and "1.5e-7".
  const std::size_t e = text.find('e');
  std::string mantissa = text.substr(0, e);
  std::string exponent = text.substr(e + 1);
  const bool negative = exponent.front() == '-';
  exponent.erase(0, exponent.front() == '-' || exponent.front() == '+' ? 1 : 0);
  // Strips the zero padding but keeps at least one digit: for "1.5e-07" the sign is already gone,
  // and "07" becomes "7".
  exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
  return mantissa + "e" + (negative ? "-" : "") + exponent;
}

std::string redis_value_to_text(const RespValue& value) {
  switch (value.type) {
    case RespType::Nil:
      return "";
    case RespType::Integer:
      return std::to_string(value.integer);
    case RespType::Bulk:
    case RespType::Verbatim:
      return lossy_utf8(value.text);
    case RespType::Simple:
      return value.text;
    case RespType::Double:
      return plain_double_text(value.number);
    case RespType::Boolean:
      return value.boolean ? "true" : "false";
    case RespType::BigNumber:
      return value.text;
    case RespType::Error:
      return "error(" + lossy_utf8(value.text) + ")";
    case RespType::Attribute:
      return value.elements.empty() ? "" : redis_value_to_text(value.elements.back());
    default: {
      const char* name = value.type == RespType::Map    ? "map"
                         : value.type == RespType::Set  ? "set"
                         : value.type == RespType::Push ? "push"
                                                        : "array";
      std::string out = std::string(name) + "(";
      // Elements recurse, so nesting shows: an array of 1 and a set holding "a" gives "array(1,
      // set(a))". A nil element leaves an empty place between the commas.
      for (std::size_t i = 0; i < value.elements.size(); ++i) {
        if (i > 0) out += ", ";
        out += redis_value_to_text(value.elements[i]);
      }
      return out + ")";
    }
  }
}

std::optional<std::int64_t> redis_value_to_integer(const RespValue& value) {
  if (value.type == RespType::Integer) return value.integer;
  if (value.type == RespType::Simple || (value.type == RespType::Bulk && is_valid_utf8(value.text))) {
    return parse_decimal_i64(value.text);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing stops at the first non-digit, so the end check is what refuses "12a";
  // 18446744073709551616, one past the maximum, is refused by the error code.
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace quillmere
