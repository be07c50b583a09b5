#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

// Checks a decimal text: optional sign, digits, optional point and fraction (at least one digit
// on either side), optional exponent introduced by e or E. Answers the reason it is not one, or
// none when it is.
std::optional<std::string> parse_big_decimal(std::string_view text);

}  // namespace quillmere
