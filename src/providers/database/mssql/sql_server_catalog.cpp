// The SQL Server provider's database and table listings and column reads, from the catalogue
// views of whatever database the pooled connection is using.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "domain/database/column_info.h"
#include "domain/database/database_info.h"
#include "domain/database/describe_columns.h"
#include "domain/database/table_info.h"
#include "domain/database/table_list_entry.h"
#include "providers/database/mssql/mssql_catalog_query_internal.h"
#include "providers/database/mssql/sql_server_provider.h"

namespace quillmere {

namespace {

// An absent schema and an empty one both become "dbo"; any other text passes through unchanged, so
// a single space is kept as a schema name.
std::string schema_or_dbo(const std::optional<std::string>& schema) {
  return schema && !schema->empty() ? *schema : "dbo";
}

// Works byte by byte on its own copy. The lambda takes unsigned char because std::toupper is
// undefined for negative values, which a plain char above 127 can be.
std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

}  // namespace

std::vector<std::string> SqlServerProvider::list_databases() {
  std::vector<std::string> names;
  for (const auto& row : mssql_schema_query(current_pool(), "SELECT name FROM sys.databases ORDER BY name")) {
    // A row whose name reads as empty is left out; the others keep the server's order.
    if (std::string name = mssql_text_or_empty(row, 0); !name.empty()) names.push_back(std::move(name));
  }
  return names;
}

// Sends no query: the name is echoed and the size is the fixed text "0", so a returned value does
// not show that the database exists.
DatabaseInfo SqlServerProvider::get_database_info(const std::string& database) {
  return DatabaseInfo{.name = database, .size = "0"};
}

// Asks the server instead of reading the stored connection string, so the answer is the database
// the pooled connection is really using.
std::string SqlServerProvider::current_database() {
  const auto rows = mssql_schema_query(current_pool(), "SELECT DB_NAME()");
  return rows.empty() ? std::string() : mssql_text_or_empty(rows.front(), 0);
}

// Tables and views come first, then routines, each group in its own query's order. Both arguments
// are ignored, so objects of every visible schema are listed. The pool is fetched once, which
// keeps both queries on the same pool even if another thread switches database between them.
std::vector<TableListEntry> SqlServerProvider::list_tables(const std::optional<std::string>&, bool) {
  const auto pool = current_pool();
  std::vector<TableListEntry> entries;
  for (const auto& row : mssql_schema_query(
           pool,
           "SELECT s.name AS schema_name, t.name AS table_name, t.type_desc FROM sys.objects t JOIN "
           "sys.schemas "
           "s ON t.schema_id = s.schema_id WHERE t.type IN ('U', 'V') ORDER BY s.name, t.name")) {
    // type_desc is USER_TABLE for type U and VIEW for type V, so finding "VIEW" is enough to tell
    // them apart.
    const bool view = mssql_text_or_empty(row, 2).find("VIEW") != std::string::npos;
    entries.push_back(TableListEntry{.name = mssql_text_or_empty(row, 1),
                                     .type = view ? "VIEW" : "TABLE",
                                     .schema = mssql_text_or_empty(row, 0)});
  }
  for (const auto& row :
       mssql_schema_query(pool,
                          "SELECT ROUTINE_NAME, ROUTINE_TYPE FROM INFORMATION_SCHEMA.ROUTINES "
                          "ORDER BY ROUTINE_SCHEMA, ROUTINE_NAME")) {
    std::string name = mssql_text_or_empty(row, 0);
    if (name.empty()) continue;
    // Only name and type are set for a routine. The type is upper-cased to match the "TABLE" and
    // "VIEW" spelling above.
    entries.push_back(TableListEntry{.name = std::move(name), .type = upper(mssql_text_or_empty(row, 1))});
  }
  return entries;
}

// Filled from the arguments without asking the server; only the schema is adjusted, with "dbo"
// standing in for a missing one.
TableInfo SqlServerProvider::get_table_info(const std::optional<std::string>& schema,
                                            const std::string& table) {
  return TableInfo{.name = table, .schema = schema_or_dbo(schema), .type = "TABLE"};
}

// Takes the table before the schema, the reverse of what split_qualified_name returns; both are
// strings, so a swap would compile. The three key sets are read once before the loop, which keeps
// the cost at four catalogue reads however many columns there are.
std::vector<ColumnInfo> mssql_read_table_columns(const std::shared_ptr<MssqlPool>& pool,
                                                 const std::string& table, const std::string& schema) {
  const auto rows = mssql_schema_query(pool, mssql_columns_statement(table, schema));
  const auto primary = mssql_key_column_set(pool, table, schema, "PRIMARY KEY");
  const auto foreign = mssql_key_column_set(pool, table, schema, "FOREIGN KEY");
  const auto unique = mssql_key_column_set(pool, table, schema, "UNIQUE");
  std::vector<ColumnInfo> columns;
  for (const auto& row : rows) {
    ColumnInfo c;
    c.name = mssql_text_or_empty(row, 0);
    c.data_type = mssql_row_type_text(row);
    // Only the exact text "YES" makes a column nullable; an empty cell counts as not nullable.
    c.nullable = mssql_text_or_empty(row, 2) == "YES";
    c.default_value = mssql_optional_text(row, 3);
    c.ordinal_position = static_cast<std::int32_t>(mssql_optional_integer(row, 4).value_or(0));
    c.is_primary_key = primary.contains(c.name);
    c.is_foreign_key = foreign.contains(c.name);
    // A primary key column is reported as unique even when no UNIQUE constraint names it.
    c.is_unique = unique.contains(c.name) || c.is_primary_key;
    columns.push_back(std::move(c));
  }
  return columns;
}

// The first argument is the database, which the statements do not use: they run in the
// database of the connection. The schema comes from the name.
std::vector<ColumnInfo> SqlServerProvider::get_table_columns(const std::optional<std::string>&,
                                                             const std::string& table) {
  const auto [schema_name, table_name] = split_qualified_name(table);
  return mssql_read_table_columns(current_pool(), table_name, schema_name);
}

// Heap (0) and clustered index (1) rows only, so each row is counted once per partition.
std::optional<std::int64_t> SqlServerProvider::estimate_table_row_count(
    const std::optional<std::string>& schema, const std::string& table) {
  // The names are compared with catalogue values, so they go in as literals and not as bracketed
  // identifiers. With partitions of 100 and 50 rows the sum is 150; counting a nonclustered index
  // as well would double it.
  const auto rows = mssql_schema_query(
      current_pool(),
      fmt::format(
          "SELECT SUM(p.row_count) FROM sys.dm_db_partition_stats p JOIN sys.objects o ON p.object_id = "
          "o.object_id JOIN sys.schemas s ON o.schema_id = s.schema_id WHERE o.name = {} AND s.name = {} "
          "AND p.index_id IN (0, 1)",
          mssql_name_literal(table), mssql_name_literal(schema_or_dbo(schema))));
  if (rows.empty()) return std::nullopt;
  // SUM over no matching rows still returns one row, holding NULL, so an unknown table passes the
  // empty check above and is settled by this cell.
  return mssql_optional_integer(rows.front(), 0);
}

}  // namespace quillmere
