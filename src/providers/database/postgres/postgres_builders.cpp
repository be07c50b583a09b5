// The statement texts other areas run: table reads, truncation and inserts.
#include <nlohmann/json.hpp>

#include "domain/database/filter_builder.h"
#include "domain/database/statement_builders.h"
#include "providers/database/postgres/postgres_provider.h"
#include "support/error/validation_errors.h"

namespace quillmere {

// Only builds the text, in the Postgres style; nothing is run here.
std::string PostgresProvider::build_table_select(
    const std::optional<std::string>& schema, const std::string& table,
    const std::optional<std::vector<FilterCondition>>& filters,
    const std::optional<std::vector<std::string>>& columns,
    const std::optional<std::map<std::string, std::string>>& column_types) {
  return build_filter_select_sql(SqlStyle::Postgres, schema, table, filters, columns, column_types);
}

// Returns the statements for the caller to run and truncates nothing itself.
std::vector<std::string> PostgresProvider::truncate_table(const std::string& schema, const std::string& table,
                                                          const TruncateOptions& options) {
  // Works on a copy because the caller's options are const and one of them may have to be switched
  // off.
  TruncateOptions effective = options;
  // CockroachDB and Redshift have no RESTART IDENTITY.
  if (flavor_ != PostgresFlavor::PostgreSQL) effective.restart_identity = false;
  return build_truncate_sql(SqlStyle::Postgres, schema, table, effective);
}

// Returns the count execute_write gives, or 0 without contacting the server when there are no
// rows.
std::uint64_t PostgresProvider::insert_rows(
    const std::optional<std::string>& schema, const std::string& table, std::vector<Json> rows,
    const std::optional<std::map<std::string, std::string>>& column_types) {
  if (rows.empty()) return 0;
  // All rows are checked before any SQL is built, so one that is not an object stops the insert
  // with nothing written.
  for (const Json& row : rows) {
    if (!row.is_object()) throw inserted_row_not_object_error();
  }
  const InsertStatement insert = build_insert_sql(SqlStyle::Postgres, schema, table, rows, column_types);
  // One statement carries all the rows, with its parameters passed beside the text.
  return execute_write(insert.sql, insert.params);
}

}  // namespace quillmere
