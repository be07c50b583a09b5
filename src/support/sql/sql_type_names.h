#pragma once

#include <string>
#include <string_view>

namespace quillmere {

// Tests on a column's declared type name as the engine reports it ("integer", "varchar(255)",
// "tinyint(1)", "integer[]"). Each lower-cases the name and looks for substrings, so they are
// deliberately loose: "interval" and "point" count as numeric.

// Contains "int", "numeric", "decimal", "real", "float" or "double".
bool is_numeric_type_name(std::string_view type_name);
// Contains "bool".
bool is_bool_type_name(std::string_view type_name);
// Exactly "json" or "jsonb".
bool is_json_type_name(std::string_view type_name);
// Contains "int" or "serial", but not "interval".
bool is_integer_type_name(std::string_view type_name);
// Contains "real", "float" or "double".
bool is_float_type_name(std::string_view type_name);
// Contains "uuid".
bool is_uuid_type_name(std::string_view type_name);

// ASCII lower case; other bytes are kept. For the words these tests look for this equals full
// Unicode lower-casing: the only non-ASCII characters whose lower case holds ASCII letters are
// the Kelvin sign (k, in no word here) and the dotted capital I (i followed by a combining dot,
// which can never complete a word).
std::string ascii_lower(std::string_view text);

}  // namespace quillmere
