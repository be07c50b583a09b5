// The statement texts other areas run (table reads, truncation, inserts, drops) and plans.
#include <nlohmann/json.hpp>

#include "domain/database/explain_result.h"
#include "domain/database/filter_builder.h"
#include "domain/database/insert_statement.h"
#include "domain/database/query_result.h"
#include "domain/database/statement_builders.h"
#include "domain/database/update_cell_statement.h"
#include "providers/database/mysql/my_catalogue_rows_internal.h"
#include "providers/database/mysql/mysql_provider.h"
#include "providers/database/runtime/paged_query.h"
#include "support/error/validation_errors.h"
#include "support/sql/quoting.h"

namespace quillmere {

std::string MysqlProvider::build_table_select(
    const std::optional<std::string>& schema, const std::string& table,
    const std::optional<std::vector<FilterCondition>>& filters,
    const std::optional<std::vector<std::string>>& columns,
    const std::optional<std::map<std::string, std::string>>& column_types) {
  return build_filter_select_sql(SqlStyle::MySql, schema, table, filters, columns, column_types);
}

std::vector<std::string> MysqlProvider::truncate_table(const std::string& schema, const std::string& table,
                                                       const TruncateOptions& options) {
  return build_truncate_sql(SqlStyle::MySql, schema, table, options);
}

std::uint64_t MysqlProvider::insert_rows(
    const std::optional<std::string>& schema, const std::string& table, std::vector<Json> rows,
    const std::optional<std::map<std::string, std::string>>& column_types) {
  if (rows.empty()) return 0;
  for (const Json& row : rows) {
    if (!row.is_object()) throw inserted_row_not_object_error();
  }
  const InsertStatement insert = build_insert_sql(SqlStyle::MySql, schema, table, rows, column_types);
  return execute_write(insert.sql, insert.params);
}

std::vector<std::string> MysqlProvider::drop_object(const std::string& schema, const std::string& name,
                                                    DropObjectType type, const std::optional<std::string>&) {
  if (type == DropObjectType::MaterializedView || type == DropObjectType::Collection) {
    throw AppError(AppErrorKind::VALID_001,
                   "MySQL cannot drop object of type '" + std::string(drop_object_type_name(type)) + "'");
  }
  return build_drop_object_sql(SqlStyle::MySql, schema, name, type);
}

UpdateCellStatement MysqlProvider::build_update_cell_sql(const std::string& table,
                                                         const std::vector<std::string>& key_columns,
                                                         const Json& row_key, const std::string& column,
                                                         const Json& new_value) const {
  const auto [named_database, named_table] = my_split_qualified(database().value_or(""), table);
  return build_update_cell_sql_on(SqlStyle::MySql,
                                  quote_qualified_name(SqlStyle::MySql, named_database, named_table),
                                  key_columns, row_key, column, new_value);
}

// MySQL's JSON plan; the measured plan is MariaDB's ANALYZE FORMAT=JSON (JSON) or MySQL's
// EXPLAIN ANALYZE (its text). A measured plan runs the statement, so it runs in a transaction
// (or, inside the caller's, after a savepoint) that is rolled back: whatever a function it calls
// writes is undone, and a write the rollback cannot undo (a non-transactional table's) is answered
// as an error that says it stayed.
ExplainResult MysqlProvider::run_explain(const std::string& query, bool analyze) {
  const std::string statement = strip_explain_keyword(query);
  ExplainFormat format = ExplainFormat::Json;
  std::string text = "EXPLAIN FORMAT=JSON " + statement;
  if (analyze) {
    text = mariadb_ ? "ANALYZE FORMAT=JSON " + statement : "EXPLAIN ANALYZE " + statement;
    format = mariadb_ ? ExplainFormat::Json : ExplainFormat::Text;
  }
  const QueryResult result = analyze ? read_rolled_back(text) : execute_read(text, {});
  ExplainResult explained;
  explained.query = query;
  explained.format = format;
  for (std::size_t row = 0; row < result.rows.size(); ++row) {
    const ResultRows::CellView cell = result.rows.cell(row, 0);
    if (!explained.raw.empty()) explained.raw += '\n';
    explained.raw += cell.text;
  }
  return explained;
}

ExplainResult MysqlProvider::explain(const std::string& query) { return run_explain(query, false); }

ExplainResult MysqlProvider::explain_analyze(const std::string& query) { return run_explain(query, true); }

}  // namespace quillmere
