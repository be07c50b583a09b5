/*
 * Lists tables and views through the shared catalogue runner and fills small descriptors, several
 * of them without asking the server anything. A listing puts its filter into a statement template,
 * runs it and maps the cells by position. The column statement and its row parser form a pair: the
 * text is built here, run by the caller, and its result handed to the parser. The select order and
 * the cell indexes therefore have to change together.
 */
#include "providers/database/oracle/oracle_schema_listing.h"

#include "domain/database/query_result.h"
#include "support/error/oracle_catalog_errors.h"
#include "support/sql/sql_literal.h"
#include "support/text/unicode_lower.h"

namespace quillmere {

namespace {

constexpr char kRowEstimateSql[] = "SELECT num_rows FROM all_tables WHERE owner = :1 AND table_name = :2";
constexpr char kTablesSql[] =
    "SELECT t.owner, t.table_name, u.oracle_maintained FROM all_tables t JOIN all_users u ON u.username = "
    "t.owner WHERE 1 = 1{} ORDER BY t.owner, t.table_name";
constexpr char kViewsSql[] =
    "SELECT v.owner, v.view_name, u.oracle_maintained FROM all_views v JOIN all_users u ON u.username = "
    "v.owner WHERE 1 = 1{} ORDER BY v.owner, v.view_name";
// Starts with AND because it continues the templates' WHERE 1 = 1, which keeps the statement valid
// with or without the filter.
constexpr char kUserObjectsOnly[] = " AND u.oracle_maintained = 'N'";

// Replaces the first "{}" of the template. The template must contain one: otherwise find gives
// npos and replace throws std::out_of_range.
std::string with_system_filter(std::string_view sql, bool include_system) {
  std::string text(sql);
  text.replace(text.find("{}"), 2, include_system ? "" : kUserObjectsOnly);
  return text;
}

// Serves both listings because their statements select the same three cells in the same order:
// owner, object name, maintained flag. A change to one select list has to be made in the other as
// well.
void append_entries(const ResultRows& rows, const char* type, std::vector<TableListEntry>& entries) {
  for (std::size_t row = 0; row < rows.size(); ++row) {
    TableListEntry entry;
    entry.name = oracle_cell_text(rows, row, 1);
    entry.type = type;
    entry.schema = oracle_cell_text(rows, row, 0);
    entry.is_system = oracle_cell_text(rows, row, 2) == "Y";
    entries.push_back(std::move(entry));
  }
}

// Changes only the bytes A to Z, so the bytes of multi-byte UTF-8 characters pass through
// untouched and the locale plays no part.
char fold_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold_ascii(a[i]) != fold_ascii(b[i])) return false;
  }
  return true;
}

}  // namespace

std::vector<TableListEntry> list_oracle_tables(const OracleCatalogQuery& query, bool include_system) {
  std::vector<TableListEntry> entries;
  append_entries(query(with_system_filter(kTablesSql, include_system), {}), "TABLE", entries);
  append_entries(query(with_system_filter(kViewsSql, include_system), {}), "VIEW", entries);
  return entries;
}

std::optional<std::int64_t> estimate_oracle_table_row_count(const OracleCatalogQuery& query,
                                                            const std::optional<std::string>& schema,
                                                            const std::string& table) {
  // The resolver upper-cases a given schema, while the table name is bound as it stands: "hr" and
  // "Emp" look for owner HR and a table spelled exactly Emp. Without a schema this costs one more
  // statement.
  const std::string owner = resolve_oracle_schema(query, schema);
  return oracle_cell_i64(query(kRowEstimateSql, {TypedParam{owner}, TypedParam{table}}), 0, 0);
}

TableInfo oracle_table_info(const OracleCatalogQuery& query, const std::optional<std::string>& schema,
                            const std::string& table) {
  TableInfo info;
  info.schema = resolve_oracle_schema(query, schema);
  info.name = table;
  info.type = "TABLE";
  return info;
}

DatabaseInfo oracle_database_info(const std::string& database) {
  DatabaseInfo info;
  info.name = database;
  info.size = "0";
  return info;
}

void check_oracle_switch_database(const std::optional<std::string>& current, const std::string& target) {
  // While no current name is known, only an empty target passes. With "SALESPDB" current,
  // "salespdb" passes and "HRPDB" throws.
  const bool same = current ? equal_ignoring_ascii_case(*current, target) : target.empty();
  if (!same) throw oracle_switch_database_error(target);
}

// The table count and the size read USER_* views, so they cover the session user's own objects,
// unlike the listings above. SUM over no segments is NULL, which NVL turns into 0. The current
// database falls back from CON_NAME to DB_NAME in one statement, the same order as
// oracle_current_container.
MetadataQueries oracle_metadata_queries() {
  MetadataQueries queries;
  queries.table_count = "SELECT COUNT(*) AS count FROM user_tables";
  queries.server_version = "SELECT banner FROM v$version WHERE ROWNUM = 1";
  queries.database_size = "SELECT NVL(SUM(bytes), 0) AS size FROM user_segments";
  queries.current_database =
      "SELECT COALESCE(NULLIF(SYS_CONTEXT('USERENV','CON_NAME'), ''), SYS_CONTEXT('USERENV','DB_NAME')) FROM "
      "DUAL";
  queries.encoding = "SELECT value FROM nls_database_parameters WHERE parameter = 'NLS_CHARACTERSET'";
  return queries;
}

StructureLogLabels oracle_structure_log_labels(const std::string& table) {
  return {"-- STRUCTURE: " + table, "-- TABLE INFO: " + table};
}

// A bare name leaves USER unquoted, so the server evaluates it as the session user; as a literal
// it would look for an owner called USER. A prefix that upper-cases to USER takes the same path.
// For example, "hr.EMP" asks for owner 'HR' and table 'EMP', and "EMP" asks for owner USER.
std::string oracle_columns_query_sql(const std::string& table) {
  const std::size_t dot = table.find('.');
  const std::string schema = dot == std::string::npos ? "USER" : unicode_upper(table.substr(0, dot));
  const std::string name = dot == std::string::npos ? table : table.substr(dot + 1);
  const std::string owner = schema == "USER" ? "USER" : sql_string_literal(SqlStyle::Other, schema);
  return "SELECT column_name, data_type, nullable, data_default FROM all_tab_columns WHERE owner = " + owner +
         " AND table_name = " + sql_string_literal(SqlStyle::Other, name) + " ORDER BY column_id";
}

// Cells are read by their position in oracle_columns_query_sql. The fourth one, the default, is
// selected there but not carried into the descriptor.
std::vector<ResultColumn> parse_oracle_column_rows(QueryResult result) {
  std::vector<ResultColumn> columns;
  columns.reserve(result.rows.size());
  for (std::size_t row = 0; row < result.rows.size(); ++row) {
    ResultColumn column;
    column.name = oracle_cell_text(result.rows, row, 0);
    column.type = oracle_cell_text(result.rows, row, 1);
    column.nullable = oracle_cell_text(result.rows, row, 2) == "Y";
    columns.push_back(std::move(column));
  }
  return columns;
}

}  // namespace quillmere
