#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/sql/script_lex.h"
#include "support/sql/sql_style.h"

namespace quillmere {

// Checks the statements of a split SQL dump, before any runs, for what an import that owns one
// transaction cannot honour: statements that control transactions themselves, session settings
// that change how strings and quoted names are read (the file was already split under the default
// reading), and the SQL Server client-side GO separator. Throws AppError IMPORT_003 naming the
// first offending construct; later statements are not examined. Anything it cannot classify passes.
void preflight_sql_statements(const std::vector<std::string>& statements, SqlStyle style);

// The value texts assigned to `name` (ASCII case-insensitive) with "=" or ":=" in the statement,
// in order, each from just after the operator (leading blanks kept) to the first comma outside
// strings, comments and parentheses, or to the end. Assignments inside comments or strings are
// not seen.
std::vector<std::string> find_session_assignments(std::string_view statement, std::string_view name,
                                                  const ScriptLexOptions& options);

// The position after the comment, string, quoted identifier or dollar-quoted body that starts at
// pos, read as the splitter reads it; pos + 1 when none starts there.
std::size_t skip_script_token(std::string_view text, std::size_t pos, const ScriptLexOptions& options);

}  // namespace quillmere
