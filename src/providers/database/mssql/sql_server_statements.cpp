// The statement texts other areas run: table reads, truncation, inserts, drops and renames.
#include "domain/database/filter_builder.h"
#include "domain/database/insert_statement.h"
#include "domain/database/statement_builders.h"
#include "providers/database/mssql/sql_server_provider.h"
#include "support/error/validation_errors.h"

namespace quillmere {
namespace {

// Copies the text and writes the quote character twice wherever it occurs, which is how T-SQL
// escapes a closing bracket inside [..] and an apostrophe inside '..'. With ']' the name a]b
// becomes a]]b.
std::string doubled(const std::string& text, char quote) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == quote) out += quote;
  }
  return out;
}

}  // namespace

std::string SqlServerProvider::build_table_select(
    const std::optional<std::string>& schema, const std::string& table,
    const std::optional<std::vector<FilterCondition>>& filters,
    const std::optional<std::vector<std::string>>& columns,
    const std::optional<std::map<std::string, std::string>>& column_types) {
  return build_filter_select_sql(SqlStyle::SqlServer, schema, table, filters, columns, column_types);
}

std::vector<std::string> SqlServerProvider::truncate_table(const std::string& schema,
                                                           const std::string& table,
                                                           const TruncateOptions& options) {
  return build_truncate_sql(SqlStyle::SqlServer, schema, table, options);
}

std::uint64_t SqlServerProvider::insert_rows(
    const std::optional<std::string>& schema, const std::string& table, std::vector<Json> rows,
    const std::optional<std::map<std::string, std::string>>& column_types) {
  // An empty list answers zero before any statement is built.
  if (rows.empty()) return 0;
  for (const Json& row : rows) {
    // All rows are checked before the SQL is built, so one bad row rejects the call with nothing
    // written.
    if (!row.is_object()) throw inserted_row_not_object_error();
  }
  const InsertStatement insert = build_insert_sql(SqlStyle::SqlServer, schema, table, rows, column_types);
  return execute_write(insert.sql, insert.params);
}

std::vector<std::string> SqlServerProvider::drop_object(const std::string& schema, const std::string& name,
                                                        DropObjectType type,
                                                        const std::optional<std::string>&) {
  return build_sql_server_drop_object_sql(schema, name, type);
}

// EXEC sp_rename N'[part].[part]', N'new': Unicode literals, so a name outside the database's
// code page is still found.
std::string SqlServerProvider::build_rename_table_sql(const std::string&, const std::string& old_name,
                                                      const std::string& new_name) const {
  std::string qualified;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = old_name.find('.', start);
    // Empty only on the first pass, since each pass adds at least a pair of brackets.
    if (!qualified.empty()) qualified += '.';
    // On the last part dot is npos, and npos - start is still no less than the characters left, so
    // substr runs to the end. For sales.orders the passes take 5 characters from 0, then the rest
    // from 6, giving [sales].[orders].
    qualified += "[" + doubled(old_name.substr(start, dot - start), ']') + "]";
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // Apostrophes are doubled last, over the bracketed name, because the literal is the outer layer:
  // it's becomes N'[it''s]'. The new name gets no brackets, as sp_rename would make them part of
  // the name.
  return "EXEC sp_rename N'" + doubled(qualified, '\'') + "', N'" + doubled(new_name, '\'') + "'";
}

}  // namespace quillmere
