#include "support/json/json_numbers_exact.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

namespace quillmere {
namespace {

// A decimal value as its significant digits (no leading or trailing zeros; empty for zero), the
// place of the point counted from the first of them, and the sign.
struct Decimal {
  bool negative = false;
  std::string digits;
  std::int64_t point = 0;
  bool operator==(const Decimal&) const = default;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads JSON number syntax ("-", digits, "." digits, "e" sign digits); none when it is not that.
std::optional<Decimal> read_decimal(std::string_view text) {
  Decimal value;
  std::size_t at = 0;
  if (at < text.size() && text[at] == '-') {
    value.negative = true;
    ++at;
  }
  std::int64_t point = 0;
  bool any_digit = false;
  for (; at < text.size() && is_digit(text[at]); ++at, any_digit = true) {
    value.digits += text[at];
    ++point;
  }
  if (at < text.size() && text[at] == '.') {
    for (++at; at < text.size() && is_digit(text[at]); ++at, any_digit = true) value.digits += text[at];
  }
  if (!any_digit) return std::nullopt;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    bool negative_exponent = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative_exponent = text[at++] == '-';
    if (at == text.size()) return std::nullopt;
    std::int64_t exponent = 0;
    for (; at < text.size() && is_digit(text[at]); ++at) {
      // Far past any double's range; the value is compared only after a double read it.
      if (exponent < 100'000'000) exponent = exponent * 10 + (text[at] - '0');
    }
    point += negative_exponent ? -exponent : exponent;
  }
  if (at != text.size()) return std::nullopt;
  const std::size_t first = value.digits.find_first_not_of('0');
  if (first == std::string::npos) {
    value.digits.clear();
    value.point = 0;
    return value;
  }
  value.digits.erase(0, first);
  value.point = point - static_cast<std::int64_t>(first);
  value.digits.erase(value.digits.find_last_not_of('0') + 1);
  return value;
}

// An integer of 15 digits or fewer is exact as it is (a double keeps 15 significant digits), but
// for a negative zero; none when `number` is not such an integer, for the full check.
std::optional<bool> short_integer_exact(std::string_view number) {
  const bool negative = !number.empty() && number[0] == '-';
  const std::string_view digits = number.substr(negative ? 1 : 0);
  if (digits.empty() || digits.size() > 15) return std::nullopt;
  bool zero = true;
  for (const char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    zero = zero && c == '0';
  }
  return !(negative && zero);
}

}  // namespace

bool json_number_exact(std::string_view number) {
  if (const auto exact = short_integer_exact(number)) return *exact;
  const auto value = read_decimal(number);
  if (!value) return false;
  if (value->digits.empty()) return !value->negative;
  double read = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), read);
  if (error != std::errc() || end != number.data() + number.size()) return false;
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, read);
  if (written.ec != std::errc()) return false;
  return read_decimal(std::string_view(buffer, static_cast<std::size_t>(written.ptr - buffer))) == value;
}

bool json_numbers_exact(std::string_view json_text) {
  std::size_t at = 0;
  while (at < json_text.size()) {
    const char c = json_text[at];
    if (c == '"') {
      for (++at; at < json_text.size() && json_text[at] != '"'; ++at) {
        if (json_text[at] == '\\') ++at;
      }
      ++at;
    } else if (c == '-' || is_digit(c)) {
      const std::size_t start = at;
      while (at < json_text.size() &&
             (is_digit(json_text[at]) || json_text[at] == '-' || json_text[at] == '+' ||
              json_text[at] == '.' || json_text[at] == 'e' || json_text[at] == 'E')) {
        ++at;
      }
      if (!json_number_exact(json_text.substr(start, at - start))) return false;
    } else {
      ++at;
    }
  }
  return true;
}

}  // namespace quillmere
