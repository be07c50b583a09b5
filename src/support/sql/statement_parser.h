#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/sql/sql_style.h"
#include "support/sql/statement_tree.h"

namespace quillmere {

// Texts nested deeper than this (parentheses, subqueries, prefix operators, EXPLAIN of EXPLAIN)
// do not parse: the parser recurses once per level, and the text may come from outside. The same
// bound as the JSON text reader's.
inline constexpr std::size_t kSqlParseMaxDepth = 128;
// Longer texts do not parse: a statement for one tool call is far shorter.
inline constexpr std::size_t kSqlParseMaxBytes = 1 << 20;

// The statements of a text, or why it does not parse (error is empty on success).
struct SqlParseResult {
  std::vector<SqlStatement> statements;
  std::string error;
};

// Parses the statements of text, read with the lexical rules of the dialect (ClickHouse, Oracle
// and None read with the generic rules). Empty statements between semicolons are skipped. A
// construct the tree does not model is an error, never a guess. Linear in the text; never throws
// for any input.
SqlParseResult parse_sql_statements(std::string_view text, SqlDialect dialect);

}  // namespace quillmere
