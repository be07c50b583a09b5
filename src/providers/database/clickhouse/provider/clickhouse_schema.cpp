/*
 * Answers questions about databases, tables, columns and DDL by sending SQL, mostly against the
 * system tables, and turning the JSONCompact rows into the application's metadata types. Nearly
 * all lookups go through read_rows, after which lenient cell readers turn short rows and
 * unexpected JSON kinds into empty, false or absent values. Methods that accept a qualified table
 * name resolve it once into a database and table pair, and the helpers that take the pair must not
 * split it again. The remembered current database fills in when a caller names none. Catalogue
 * results are not cached, so each lookup asks the server again.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "domain/database/column_info.h"
#include "domain/database/database_info.h"
#include "domain/database/database_schema.h"
#include "domain/database/metadata_queries.h"
#include "domain/database/query_result.h"
#include "domain/database/structure_log_labels.h"
#include "domain/database/table_info.h"
#include "domain/database/table_list_entry.h"
#include "domain/database/table_properties.h"
#include "domain/database/table_structure.h"
#include "providers/database/clickhouse/provider/clickhouse_errors.h"
#include "providers/database/clickhouse/provider/clickhouse_provider.h"
#include "providers/database/clickhouse/provider/connection_string.h"
#include "providers/database/clickhouse/provider/http.h"
#include "providers/database/clickhouse/provider/json_cells.h"
#include "providers/database/clickhouse/provider/quoting.h"
#include "providers/database/clickhouse/provider/type_registry.h"
#include "support/crypto/secret_text.h"
#include "support/text/decimal_integer.h"
#include "support/time/utc_datetime.h"

namespace quillmere {
namespace {

// Catalogue values read as text, numbers or flags; a value of another JSON kind never fails.
std::string cell_text(const JsonCell& cell) {
  switch (cell.type) {
    // Null and an empty string both come out as empty text, so callers that test for emptiness
    // treat the two alike.
    case JsonCell::Type::Null:
      return {};
    case JsonCell::Type::Bool:
      return cell.boolean ? "true" : "false";
    case JsonCell::Type::String:
    case JsonCell::Type::Container:
      return cell.text;
    default:
      return cell.number_text();
  }
}

// ClickHouse writes 64-bit integers as JSON strings.
std::optional<std::int64_t> cell_i64(const JsonCell& cell) {
  switch (cell.type) {
    case JsonCell::Type::Int:
      return cell.int_value;
    case JsonCell::Type::UInt:
      // A value above INT64_MAX is reported as absent, because the cast would not preserve it:
      // 9223372036854775808 has no signed 64-bit form.
      if (cell.uint_value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<std::int64_t>(cell.uint_value);
    case JsonCell::Type::String: {
      std::string_view text = cell.text;
      if (!text.empty() && text[0] == '+') text.remove_prefix(1);
      // The text must begin with a digit or a minus before it reaches the parser, so "", a lone
      // "+" and " 42" give no value while "+42" is parsed as 42. The cast to unsigned char keeps
      // isdigit defined for bytes above 0x7f.
      if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-'))
        return std::nullopt;
      return parse_decimal_i64(text);
    }
    default:
      return std::nullopt;
  }
}

// Reads a flag in whichever JSON kind it arrives: a true boolean, a non-zero integer, "1", or
// "true" in any letter case. Everything else is false, including null and the string "2".
bool cell_true(const JsonCell& cell) {
  switch (cell.type) {
    case JsonCell::Type::Bool:
      return cell.boolean;
    case JsonCell::Type::Int:
      return cell.int_value != 0;
    case JsonCell::Type::UInt:
      return cell.uint_value != 0;
    case JsonCell::Type::String: {
      std::string lower = cell.text;
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      return cell.text == "1" || lower == "true";
    }
    default:
      return false;
  }
}

// Bounds-checked access, so callers can read row 0 of an empty result without testing it first. A
// reference to a real cell points into rows and is valid only as long as rows is left unchanged.
const JsonCell& cell_at(const std::vector<JsonCellRow>& rows, std::size_t row, std::size_t column) {
  // Static because the function returns a reference to it, which has to outlive the call.
  static const JsonCell kNull;
  return row < rows.size() && column < rows[row].size() ? rows[row][column] : kNull;
}

// The match is exact and case-sensitive, and any other engine, even the empty text read from a
// missing row, counts as a table. load_schema compares the result with "VIEW", so the two
// spellings must stay in step.
std::string table_type_for_engine(const std::string& engine) {
  return engine == "View" || engine == "LiveView" || engine == "MaterializedView" ? "VIEW" : "TABLE";
}

// One row of the columns query: name, type, default expression, in primary key.
struct ColumnRow {
  std::string name;
  std::string type;
  // Unset when the server returns an empty expression, which is how a column without a default
  // appears in system.columns.
  std::optional<std::string> default_expression;
  bool in_primary_key = false;
};

// Cells are taken by position, so the SELECT list in columns_query and the indexes here must
// change together. A row with missing cells still yields an entry, with empty text or false in
// their place.
std::vector<ColumnRow> column_rows(const std::vector<JsonCellRow>& rows) {
  std::vector<ColumnRow> out;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    ColumnRow row{cell_text(cell_at(rows, r, 0)), cell_text(cell_at(rows, r, 1)), std::nullopt,
                  cell_true(cell_at(rows, r, 3))};
    std::string default_expression = cell_text(cell_at(rows, r, 2));
    if (!default_expression.empty()) row.default_expression = std::move(default_expression);
    out.push_back(std::move(row));
  }
  return out;
}

// Sends one statement, decodes the whole reply and keeps only its rows. The column names in the
// reply are dropped, so callers must index cells by their order in the SELECT list.
std::vector<JsonCellRow> read_rows(const ClickHouseTransport& transport, const std::string& sql) {
  return decode_json_compact(post_core_sql(transport, {sql, "JSONCompact", std::nullopt, {}}),
                             transport.max_value_bytes)
      .rows;
}

// The row count and byte size of a table as columns of system.tables: its own total_rows and
// total_bytes where the server has them (since 20.x), else the sums of the active parts of a
// MergeTree table (none for the engines that keep no parts, as total_rows has none for them).
std::string table_totals(const ClickHouseTransport& transport, const std::string& database,
                         const std::string& table) {
  // The probe runs on every call, so each caller of table_totals makes at least two requests. A
  // missing or unreadable count is taken as zero and leads to the sums over system.parts.
  const auto has_totals = read_rows(transport,
                                    "SELECT count() FROM system.columns WHERE database = 'system' AND "
                                    "table = 'tables' AND name = 'total_rows'");
  if (cell_i64(cell_at(has_totals, 0, 0)).value_or(0) > 0) return "total_rows, total_bytes";
  // The fragment is placed in a query on system.tables, where engine is a column of the outer row.
  // The pattern matches both MergeTree and ReplicatedMergeTree, while a Memory table gets NULL,
  // which cell_i64 later reads as no value.
  const auto part_sum = [&](std::string_view column) {
    return fmt::format(
        "if(engine LIKE '%MergeTree', (SELECT sum({}) FROM system.parts WHERE active AND database = {} AND "
        "table = {}), NULL)",
        column, quote_string_value(database), quote_string_value(table));
  };
  // Both branches yield exactly two expressions, rows first and bytes second. Callers depend on
  // that order when they read the cells that follow their own columns.
  return part_sum("rows") + ", " + part_sum("bytes_on_disk");
}

// Names already resolved to (database, table) are quoted as they are: a table named "x.y" is not
// split again.
std::string quote_resolved(const std::string& database, const std::string& table) {
  return quote_clickhouse_identifier(database) + "." + quote_clickhouse_identifier(table);
}

}  // namespace

// An empty string counts as no database given. The fallback uses the remembered name and then
// "default", without asking the server as current_database does.
std::string ClickHouseProvider::database_or_default(const std::optional<std::string>& database) const {
  if (database && !database->empty()) return *database;
  return current_database_.value_or("default");
}

// A database written inside the table name wins over the database argument: "a" with the table
// "b.c" resolves to (b, c).
std::pair<std::string, std::string> ClickHouseProvider::resolve_table_target(
    const std::optional<std::string>& database, const std::string& table) const {
  if (auto parts = split_qualified_name(table)) {
    if (!parts->first.empty()) return *parts;
    return {database_or_default(database), parts->second};
  }
  // Unsplit text is a single table name. Its quotes are removed because the result is used as a
  // plain name, which the query builders quote again in the form they need.
  return {database_or_default(database), unquote_identifier(table)};
}

// Rows without cells and cells without text are left out, so the result can be shorter than the
// reply and its indexes need not match the server's rows.
std::vector<std::string> ClickHouseProvider::query_first_column_texts(const std::string& sql) {
  const auto rows = read_rows(*require_transport(), sql);
  std::vector<std::string> texts;
  for (const JsonCellRow& row : rows) {
    if (row.empty()) continue;
    std::string text = cell_text(row[0]);
    if (!text.empty()) texts.push_back(std::move(text));
  }
  return texts;
}

std::vector<std::string> ClickHouseProvider::list_databases() {
  std::vector<std::string> names =
      query_first_column_texts("SELECT name FROM system.databases ORDER BY name");
  // Hides the server's own databases without disturbing the sorted order. The information schema
  // is listed in both spellings because ClickHouse database names are case-sensitive and it offers
  // both.
  names.erase(std::remove_if(names.begin(), names.end(),
                             [](const std::string& name) {
                               return name == "system" || name == "information_schema" ||
                                      name == "INFORMATION_SCHEMA";
                             }),
              names.end());
  return names;
}

DatabaseInfo ClickHouseProvider::get_database_info(const std::string& database) {
  // Fetched outside the try block, so an error raised here reaches the caller, whereas a failed
  // count query only leaves the count at zero.
  const auto transport = require_transport();
  DatabaseInfo info;
  info.name = database;
  info.size = "0";
  try {
    const auto rows = read_rows(
        *transport,
        fmt::format("SELECT count() FROM system.tables WHERE database = {}", quote_string_value(database)));
    info.table_count = cell_i64(cell_at(rows, 0, 0)).value_or(0);
  } catch (const AppError&) {
    info.table_count = 0;  // the count is a nicety; the database itself exists
  }
  return info;
}

// The second parameter is unnamed and has no effect on the listing.
std::vector<TableListEntry> ClickHouseProvider::list_tables(const std::optional<std::string>& database,
                                                            bool) {
  const std::string used = database_or_default(database);
  const auto rows =
      read_rows(*require_transport(),
                fmt::format("SELECT name, engine FROM system.tables WHERE database = {} ORDER BY name",
                            quote_string_value(used)));
  std::vector<TableListEntry> entries;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::string name = cell_text(cell_at(rows, r, 0));
    // An entry without a name could not be addressed by later calls, so it is left out.
    if (rows[r].empty() || name.empty()) continue;
    TableListEntry entry;
    entry.name = std::move(name);
    entry.type = table_type_for_engine(cell_text(cell_at(rows, r, 1)));
    // Stores the database actually queried, so the entry names its schema even when the caller
    // passed none.
    entry.schema = used;
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The table name must be bare: it is compared literally with system.tables, so "db.t" looks for a
// table whose name contains a dot. A table that is not found raises no error here and comes back
// with type TABLE and no row count.
TableInfo ClickHouseProvider::get_table_info(const std::optional<std::string>& schema,
                                             const std::string& table) {
  const std::string used = database_or_default(schema);
  const std::shared_ptr<const ClickHouseTransport> transport = require_transport();
  const auto rows = read_rows(
      *transport, fmt::format("SELECT engine, {} FROM system.tables WHERE database = {} AND name = {}",
                              table_totals(*transport, used, table), quote_string_value(used),
                              quote_string_value(table)));
  TableInfo info;
  info.name = table;
  info.schema = used;
  info.type = table_type_for_engine(cell_text(cell_at(rows, 0, 0)));
  // Cell 1 is the row total from table_totals, placed right after engine. A NULL total leaves the
  // count unset, which differs from a known count of zero.
  if (!rows.empty() && rows[0].size() > 1) info.row_count = cell_i64(rows[0][1]);
  return info;
}

std::optional<std::int64_t> ClickHouseProvider::estimate_table_row_count(
    const std::optional<std::string>& schema, const std::string& table) {
  const std::shared_ptr<const ClickHouseTransport> transport = require_transport();
  const std::string database = database_or_default(schema);
  const auto rows = read_rows(
      *transport, fmt::format("SELECT engine, {} FROM system.tables WHERE database = {} AND name = {}",
                              table_totals(*transport, database, table), quote_string_value(database),
                              quote_string_value(table)));
  // No value means either that the table was not found or that its engine reports no total; an
  // empty table with a known total gives 0.
  return cell_i64(cell_at(rows, 0, 1));
}

// The options map is ignored. There is no IF NOT EXISTS clause, so the server refuses a name that
// is already taken.
void ClickHouseProvider::create_database(const std::string& name,
                                         const std::optional<std::map<std::string, std::string>>&) {
  execute_statement_discard(*require_transport(), "CREATE DATABASE " + quote_clickhouse_identifier(name));
}

// Without an IF EXISTS clause, the server refuses to drop a database it does not have.
void ClickHouseProvider::drop_database(const std::string& name) {
  execute_statement_discard(*require_transport(), "DROP DATABASE " + quote_clickhouse_identifier(name));
}

// The new connection is made with the stored settings before the old one is given up, so a
// failed switch leaves the provider working on the database it had.
void ClickHouseProvider::switch_database(const std::string& database) {
  if (!connection_string_) throw clickhouse_not_connected_error();
  std::string next = clickhouse_with_database(connection_string_->view(), database);
  // The string carries the stored connection settings, so it is wiped on every way out, including
  // an exception from connect_with_config. The guard is declared after next and is therefore
  // destroyed first, while the string still exists.
  const WipeTextOnExit wipe_next(next);
  connect_with_config(next, config_);
}

// The remembered name is preferred. A name fetched from the server is not stored, so calls keep
// asking until current_database_ is set elsewhere, and a reply without text gives an empty string.
std::string ClickHouseProvider::current_database() {
  if (current_database_) return *current_database_;
  const auto texts = query_first_column_texts("SELECT currentDatabase()");
  return texts.empty() ? std::string() : texts.front();
}

// system.columns lists one table's columns in their declared order; its position column, which
// would say so outright, is missing before 19.x, so the order is the server's own.
std::string ClickHouseProvider::columns_query(const std::string& database, const std::string& table) const {
  // The names are quoted as string values, not as identifiers, because they are compared with the
  // contents of catalogue columns.
  return fmt::format(
      "SELECT name, type, default_expression, is_in_primary_key FROM system.columns WHERE database = {} AND "
      "table = {}",
      quote_string_value(database), quote_string_value(table));
}

std::vector<ColumnInfo> ClickHouseProvider::get_table_columns(const std::optional<std::string>& schema,
                                                              const std::string& table) {
  const auto [database, name] = resolve_table_target(schema, table);
  return columns_of(database, name);
}

std::vector<ColumnInfo> ClickHouseProvider::columns_of(const std::string& database, const std::string& name) {
  std::vector<ColumnInfo> columns;
  std::int32_t position = 0;
  for (ColumnRow& row : column_rows(read_rows(*require_transport(), columns_query(database, name)))) {
    ColumnInfo column;
    // The type must be examined before it is moved into data_type below; afterwards row.type no
    // longer holds a dependable value.
    column.nullable = describe_clickhouse_type(row.type).nullable;
    column.name = std::move(row.name);
    column.data_type = std::move(row.type);
    column.default_value = std::move(row.default_expression);
    column.is_primary_key = row.in_primary_key;
    // Membership in the primary key is the only index information queried, so this flag mirrors it
    // and says nothing about data skipping indexes.
    column.is_indexed = row.in_primary_key;
    // Positions are counted here from 0 in the order of the rows, since the query selects no
    // position: the third column gets 2.
    column.ordinal_position = position++;
    columns.push_back(std::move(column));
  }
  return columns;
}

// Columns and properties come from separate requests, so a table altered in between can show a mix
// of both states. A missing table gives no columns and no properties.
TableStructure ClickHouseProvider::get_table_structure(const std::optional<std::string>& schema,
                                                       const std::string& table) {
  const auto [database, name] = resolve_table_target(schema, table);
  RelationalStructure structure;
  structure.columns = columns_of(database, name);
  structure.table_properties = properties_of(database, name);
  return TableStructure{std::move(structure)};
}

std::string ClickHouseProvider::get_table_ddl(const std::optional<std::string>& schema,
                                              const std::string& table) {
  const auto [database, name] = resolve_table_target(schema, table);
  // SHOW CREATE TABLE takes identifiers, so the pair goes through quote_resolved and not through
  // the string quoting used in the catalogue queries.
  const auto rows = read_rows(*require_transport(), "SHOW CREATE TABLE " + quote_resolved(database, name));
  std::string ddl = cell_text(cell_at(rows, 0, 0));
  // An empty statement becomes an error, so a caller does not mistake blank text for a table's
  // DDL.
  if (ddl.empty()) {
    throw AppError(AppErrorKind::QUERY_001,
                   fmt::format("No CREATE statement found for table {}.{}", database, name));
  }
  return ddl;
}

// Throws on every call without contacting the server; the name is used only for the message.
std::string ClickHouseProvider::get_routine_ddl(const std::optional<std::string>&, const std::string& name,
                                                const std::string&, const std::optional<std::string>&) {
  throw clickhouse_unsupported_error(fmt::format("ClickHouse has no routine DDL for '{}'", name));
}

std::optional<TableProperties> ClickHouseProvider::get_table_properties(
    const std::optional<std::string>& schema, const std::string& table) {
  const auto [database, name] = resolve_table_target(schema, table);
  return properties_of(database, name);
}

// An empty optional means system.tables has no such row. For a table that is found, each property
// whose cell is empty or NULL stays unset.
std::optional<TableProperties> ClickHouseProvider::properties_of(const std::string& database,
                                                                 const std::string& name) {
  const std::shared_ptr<const ClickHouseTransport> transport = require_transport();
  const auto rows = read_rows(
      *transport,
      fmt::format("SELECT engine, sorting_key, {} FROM system.tables WHERE database = {} AND name = {}",
                  table_totals(*transport, database, name), quote_string_value(database),
                  quote_string_value(name)));
  if (rows.empty()) return std::nullopt;
  TableProperties properties;
  std::string engine = cell_text(cell_at(rows, 0, 0));
  if (!engine.empty()) properties.engine = std::move(engine);
  const std::string sorting_key = cell_text(cell_at(rows, 0, 1));
  // The sorting key is carried in the comment field: a key of "id, ts" becomes "ORDER BY (id,
  // ts)". The table's own comment is not queried.
  if (!sorting_key.empty()) properties.comment = fmt::format("ORDER BY ({})", sorting_key);
  // Cells 2 and 3 are the pair from table_totals, rows and then bytes, behind engine and
  // sorting_key. Adding a column before them would shift both indexes.
  if (rows[0].size() > 2) properties.row_count = cell_i64(rows[0][2]);
  if (rows[0].size() > 3) properties.data_size = cell_i64(rows[0][3]);
  return properties;
}

// Makes one columns request per table, so the time grows with the number of tables. The listing
// itself runs outside the try block, and its failure ends the whole load.
std::vector<SchemaTable> ClickHouseProvider::load_schema(const std::string& database) {
  std::vector<SchemaTable> tables;
  for (TableListEntry& entry : list_tables(database, false)) {
    SchemaTable table;
    try {
      std::int32_t position = 0;
      // The entry's name comes straight from the catalogue, so it goes to columns_of directly.
      // Through get_table_columns, a table named "x.y" would be split into a database and a table.
      for (ColumnInfo& info : columns_of(database, entry.name)) {
        SchemaColumn column;
        column.name = std::move(info.name);
        column.type = std::move(info.data_type);
        column.nullable = info.nullable;
        column.default_value = std::move(info.default_value);
        column.is_primary_key = info.is_primary_key;
        // ClickHouse has no foreign keys or unique constraints, so both flags are constant.
        column.is_foreign_key = false;
        column.is_unique = false;
        column.position = position++;
        table.columns.push_back(std::move(column));
      }
    } catch (const AppError&) {
      table.columns.clear();  // one unreadable table leaves the rest of the schema usable
    }
    // The name is moved only now because columns_of still needed it above.
    table.name = std::move(entry.name);
    table.is_view = entry.type == "VIEW";
    table.schema = std::move(entry.schema);
    tables.push_back(std::move(table));
  }
  return tables;
}

DatabaseSchema ClickHouseProvider::list_schema_objects(const std::string& database) {
  DatabaseSchema schema;
  schema.tables = load_schema(database);
  schema.database_name = database;
  // Stamped after the load, so the time marks when the tables had been read, not when reading
  // began.
  schema.last_updated = utc_datetime_to_rfc3339(utc_now());
  return schema;
}

MetadataQueries ClickHouseProvider::metadata_queries() const {
  MetadataQueries queries;
  // These texts are handed out, not run here. currentDatabase() is evaluated by the server, so
  // each answer depends on the connection that runs the query.
  queries.table_count = "SELECT count() AS count FROM system.tables WHERE database = currentDatabase()";
  queries.server_version = "SELECT version()";
  // The parts' sizes: system.tables has no total_bytes before 20.x.
  queries.database_size =
      "SELECT sum(bytes_on_disk) AS size FROM system.parts WHERE active AND database = currentDatabase()";
  queries.current_database = "SELECT currentDatabase()";
  return queries;
}

StructureLogLabels ClickHouseProvider::structure_log_labels(const std::string& schema,
                                                            const std::string& table) const {
  return {"-- DESCRIBE " + quote_clickhouse_table(schema, table), "-- TABLE INFO: " + table};
}

// Hands out the same statement that columns_of runs; parse_column_row reads its cells by the same
// positions. The table name is used as given, without splitting off a database.
std::optional<std::string> ClickHouseProvider::columns_query_sql(const std::string& schema,
                                                                 const std::string& table) const {
  return columns_query(database_or_default(schema), table);
}

// Reads a result of columns_query from QueryResult cells: 0 is the name, 1 the type and 3 the key
// flag. The default expression in cell 2 is not used.
std::vector<ResultColumn> ClickHouseProvider::parse_column_row(QueryResult result) const {
  std::vector<ResultColumn> columns;
  for (std::size_t r = 0; r < result.rows.size(); ++r) {
    const auto text_at = [&](std::size_t c) {
      if (c >= result.rows.cell_count(r)) return std::string();
      const auto cell = result.rows.cell(r, c);
      // A cell that is missing or not text reads as an empty string, so a malformed row still
      // yields a column.
      return cell.type == CellType::Text ? std::string(cell.text) : std::string();
    };
    const ClickHouseTypeInfo info = describe_clickhouse_type(text_at(1));
    ResultColumn column;
    column.name = text_at(0);
    column.type = text_at(1);
    column.native_type_name = column.type;
    column.kind = info.kind;
    column.nullable = info.nullable;
    column.editability = info.editability;
    if (result.rows.cell_count(r) >= 4) {
      const auto flag = result.rows.cell(r, 3);
      // The flag is accepted in several cell kinds, but text is compared exactly here: "true"
      // counts and "TRUE" does not, unlike in cell_true.
      column.primary_key = (flag.type == CellType::Bool && flag.boolean) ||
                           (flag.type == CellType::Int && flag.int_value != 0) ||
                           (flag.type == CellType::UInt && flag.uint_value != 0) ||
                           (flag.type == CellType::Text && (flag.text == "1" || flag.text == "true"));
      // ClickHouse mutations cannot update key columns, so this overrides whatever editability the
      // type alone would allow.
      if (column.primary_key) column.editability = Editability::Readonly;
    }
    columns.push_back(std::move(column));
  }
  return columns;
}

}  // namespace quillmere
