#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/sql/sql_style.h"

namespace quillmere {

// Cuts a script into its statements at the semicolons outside comments, strings, quoted
// identifiers and dollar bodies, read with the style's rules as the server reads them (in
// PostgreSQL also outside parentheses and BEGIN ATOMIC bodies; in MySQL the contents of
// executable comments are statement text). Each statement is the exact slice
// between separators (surrounding whitespace and comments kept); statements without content are
// dropped. Throws AppError IMPORT_003 for a construct a semicolon split cannot handle (a client
// DELIMITER change, a GO batch separator, an SQLite trigger body) at the start of a statement.
std::vector<std::string> split_sql_script(std::string_view script, SqlStyle style);

}  // namespace quillmere
