/*
 * Turns a JSON node into the short phrase that error messages quote. A switch on the node's type
 * picks the wording: booleans, numbers and strings show their value, while arrays, objects and
 * byte arrays give only their kind. Floats go through float_text, which takes the digits and
 * exponent from std::to_chars and places the decimal point itself.
 */
#include "support/json/json_describe.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "support/text/debug_quoted.h"

namespace quillmere {
namespace {

// Shortest round-trip digits, laid out positionally for moderate magnitudes and as d.ddde±x
// otherwise, always with a decimal point or an exponent so a float never looks like an integer.
std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out = std::signbit(value) ? "-" : "";
  // Zero has no leading digit for the layouts below to place. The sign is already in `out`, so
  // negative zero gives "-0.0".
  if (value == 0) return out + "0.0";
  char buf[32];
  // Without a precision, to_chars writes the fewest digits that read back as the same double.
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  const long exp10 = std::strtol(std::string(sci.substr(e_pos + 1)).c_str(), nullptr, 10);
  const long length = static_cast<long>(digits.size());
  const long kk = exp10 + 1;  // 10^(kk-1) <= value < 10^kk
  // A whole number: 1500 has digits "15" and kk 4, so two zeros and ".0" are added, giving
  // "1500.0".
  if (length <= kk && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    // 0.0015 has digits "15" and kk -2, so two zeros go after the point.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // From 1e16 up kk is at least 17, and below 1e-5 it is at most -5; both take an exponent.
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

}  // namespace

std::string describe_json_value(const Json& node) {
  switch (node.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "null";
    case Json::value_t::boolean:
      return node.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(node.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(node.get<std::int64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + float_text(node.get<double>()) + "`";
    case Json::value_t::string:
      return "string " + debug_quoted(node.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
  }
  return "null";
}

}  // namespace quillmere
