#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "providers/database/mongodb/command/bson_document.h"
#include "providers/database/mongodb/command/shell_value.h"
#include "support/json/json.h"

namespace quillmere {

// Shell values as Extended JSON v2 and, through libbson's Extended JSON reader, as BSON. Every
// failure throws a QUERY_001 AppError naming what is wrong.

// Objects keep their key order; of a repeated key the first place and the last value survive.
Json shell_value_to_extended_json(const ShellValue& value);
Json constructor_to_extended_json(std::string_view name, const std::vector<ShellValue>& args);
Json identifier_to_extended_json(std::string_view name);

// The text inside $numberInt, $numberLong and $numberDecimal: a string as written, an integer's
// digits, a double's shortest round-trip form with a fraction or exponent (5.0, 1.5, 1e21).
std::string numeric_argument_text(const ShellValue& argument, std::string_view constructor);
std::uint64_t timestamp_part(const ShellValue& argument);

BsonValue shell_value_to_bson(const ShellValue& value);
BsonDocument shell_value_to_document(const ShellValue& value);

// The BSON element type's name as messages spell it ("Int32", "EmbeddedDocument", ...).
std::string_view bson_type_display_name(int bson_type);

}  // namespace quillmere
