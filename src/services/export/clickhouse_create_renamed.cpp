/*
 * Swaps the table name in a ClickHouse CREATE TABLE text by lexing it and cutting at token
 * offsets, so everything around the name is copied byte for byte.
 */
#include "services/export/clickhouse_create_renamed.h"

#include "support/sql/sql_lexer.h"

namespace quillmere {

std::optional<std::string> clickhouse_create_renamed(std::string_view create, std::string_view quoted_name) {
  const ScriptLexOptions options = sql_lex_options(SqlDialect::ClickHouse);
  const std::optional<std::vector<SqlToken>> tokens = lex_sql(create, options);
  // CREATE, TABLE and a name need three tokens; the fixed indexes 0 to 2 below rely on this check.
  if (!tokens || tokens->size() < 3) return std::nullopt;
  const std::vector<SqlToken>& t = *tokens;
  const auto is_name = [&](std::size_t i) {
    return i < t.size() && (t[i].kind == SqlTokenKind::Word || t[i].kind == SqlTokenKind::QuotedIdentifier);
  };
  if (!token_is_keyword(create, t[0], "CREATE") || !token_is_keyword(create, t[1], "TABLE") || !is_name(2))
    return std::nullopt;
  std::size_t last = 2;
  if (t.size() > 4 && t[3].kind == SqlTokenKind::Punct && create[t[3].begin] == '.' && is_name(4)) last = 4;
  // A name that is a keyword of the statement's shape means the text is not that shape.
  if (token_is_keyword(create, t[2], "IF")) return std::nullopt;
  // "CREATE TABLE db.t (a Int8)" has db at t[2] and t at t[last], so both parts of the old name
  // give way to the one new name.
  std::string out(create.substr(0, t[2].begin));
  out += quoted_name;
  out += create.substr(t[last].end);
  return out;
}

}  // namespace quillmere
