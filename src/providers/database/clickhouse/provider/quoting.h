#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quillmere {

// The body of a ClickHouse string literal: a backslash before every single quote and backslash.
// The caller writes the surrounding quotes.
std::string escape_string_literal(std::string_view text);
// "'{}'" around escape_string_literal.
std::string quote_string_value(std::string_view text);
// The name between backticks, a backslash before every backslash and backtick inside.
std::string quote_clickhouse_identifier(std::string_view name);
// The trimmed name without one level of double-quote (tried first) or backtick quoting, doubled
// quote characters inside made single.
std::string unquote_identifier(std::string_view name);
// (database, table) split at the first dot outside quotes, each unquoted; none without such a dot.
std::optional<std::pair<std::string, std::string>> split_qualified_name(std::string_view name);
// A dotted table name wins over `database`; an empty database gives the table alone.
std::string quote_clickhouse_table(std::string_view database, std::string_view table);

}  // namespace quillmere
