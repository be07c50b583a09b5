#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "support/sql/sql_lexer.h"
#include "support/sql/sql_style.h"
#include "support/sql/statement_classification.h"

namespace quillmere {

// What the classifier and the single-table reader need to know of a statement text. The
// recogniser is a shallow recursive descent over the dialect's tokens: it follows the structure
// of queries (common table expressions, set operations, parenthesised queries, the clauses
// after the body) and only balances parentheses elsewhere. Linear in the text.

struct TokenRange {
  std::size_t begin = 0;  // token indexes, end excluded
  std::size_t end = 0;
};

struct QueryShape {
  bool has_with = false;
  // INSERT, UPDATE, DELETE or MERGE as the body of the query, of one of its common table
  // expressions, or of any parenthesised statement inside it.
  bool data_modifying = false;
  bool selects_into = false;   // SELECT ... INTO
  bool locks_rows = false;     // FOR UPDATE / FOR SHARE / LOCK IN SHARE MODE anywhere in it
  bool has_own_limit = false;  // LIMIT or FETCH after the body at the top level
  // The token after that LIMIT (its count: a number, a placeholder, ALL, an expression).
  std::optional<std::size_t> limit_count_token;
  // The token after that FETCH FIRST or FETCH NEXT: its count, or ROW or ROWS where it has none.
  std::optional<std::size_t> fetch_count_token;
  bool has_order_by = false;  // ORDER BY after the body at the top level
  bool has_offset = false;    // OFFSET after the body at the top level
  // TOP (after ALL or DISTINCT) in the SELECT of a body that is one SELECT, after any WITH.
  bool has_top = false;
  // Set when the body after WITH is a data-changing statement: the query is classified as it.
  std::optional<StatementClassification> body_statement;
  // The tokens of the one SELECT (from the SELECT keyword to the clauses after the body) when
  // the query is nothing but that SELECT: no WITH, no set operation, no parentheses.
  std::optional<TokenRange> plain_select;
};

struct RecognisedStatement {
  StatementClassification classification;
  std::optional<QueryShape> query;  // present when the statement is a query
};

struct RecognisedSql {
  bool understood = false;  // false: the text is not SQL the recogniser can read
  std::vector<SqlToken> tokens;
  std::vector<RecognisedStatement> statements;  // empty statements are dropped
};

RecognisedSql recognise_sql(std::string_view text, SqlDialect dialect);

}  // namespace quillmere
