/*
 * Checks the shape of a decimal text in one pass from left to right without computing its value,
 * so the number of digits and the size of the exponent are not limited. The result is an error
 * message; an empty optional means success.
 */
#include "support/text/decimal_text.h"

#include <cctype>

namespace quillmere {
namespace {

bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::optional<std::string> parse_big_decimal(std::string_view text) {
  if (text.empty()) return "Failed to parse empty string";
  std::size_t at = 0;
  if (text[at] == '+' || text[at] == '-') ++at;
  std::size_t digits = 0;
  while (at < text.size() && is_digit(text[at])) ++at, ++digits;
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && is_digit(text[at])) ++at, ++digits;
  }
  // The count spans both sides of the point, so "5." and ".5" pass while "." and "+" stop here.
  if (digits == 0) return "invalid digit found in string";
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    std::size_t exponent_digits = 0;
    while (at < text.size() && is_digit(text[at])) ++at, ++exponent_digits;
    if (exponent_digits == 0) return "invalid exponent";
  }
  if (at != text.size()) return "invalid digit found in string";
  return std::nullopt;
}

}  // namespace quillmere
