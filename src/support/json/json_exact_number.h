#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/json/json.h"

namespace quillmere {

// A number kept as its own decimal digits, for the server to read as a decimal (a binary node of a
// subtype of its own): an integer of the request text past 64 bits, which no JSON number type holds
// exactly, or a number a statement builder binds as a decimal. Only the readers of row values take
// such a node from a request (CommandArgs::required_exact); every other reader gets the double that
// JSON readers make of the number. The bind turns it into a ParamDecimal.
Json json_exact_number(std::string_view digits);

// The digits of a node made by json_exact_number; none for any other value.
std::optional<std::string> json_exact_number_text(const Json& value);

// Whether `value` holds such a node anywhere.
bool json_holds_exact_numbers(const Json& value);

// `value` with each such node replaced by the double a JSON reader makes of its digits.
Json json_exact_numbers_as_doubles(Json value);

// Compact JSON text of `value`, each such node written as its digits.
std::string to_compact_json_exact(const Json& value);

}  // namespace quillmere
