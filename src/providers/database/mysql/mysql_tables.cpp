/*
 * Queries MySQL's information_schema for tables, views, routines, columns and foreign keys, and
 * turns the rows into listing, table-detail and schema structures. Names are bound as parameters,
 * and rows are read by column position, so a SELECT list and the indexes passed to my_text_at and
 * my_int_at must change together. A MyClientFailure becomes a catalogue error with a kind chosen
 * by the operation, except in list_schema_objects, which builds on load_schema and tolerates
 * losing the routines and server version it adds.
 */
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>

#include "domain/database/database_schema.h"
#include "domain/database/table_info.h"
#include "domain/database/table_list_entry.h"
#include "domain/database/typed_param.h"
#include "providers/database/mysql/my_catalogue_rows_internal.h"
#include "providers/database/mysql/mysql_provider.h"
#include "support/error/resource_errors.h"
#include "support/error/schema_errors.h"
#include "support/time/utc_datetime.h"

namespace quillmere {
namespace {

constexpr std::array<std::string_view, 4> kSystemDatabases = {"information_schema", "mysql",
                                                              "performance_schema", "sys"};

bool is_system_database(const std::string& name) {
  return std::find(kSystemDatabases.begin(), kSystemDatabases.end(), name) != kSystemDatabases.end();
}

// Tables and views, then routines, of one database (the current one when none is named).
constexpr const char* kListingSql =
    "SELECT TABLE_NAME, CASE TABLE_TYPE WHEN 'BASE TABLE' THEN 'TABLE' WHEN 'SYSTEM VERSIONED' THEN 'TABLE' "
    "WHEN 'SEQUENCE' THEN 'SEQUENCE' ELSE 'VIEW' END, TABLE_SCHEMA\n"
    "FROM information_schema.TABLES WHERE TABLE_SCHEMA = COALESCE(?, DATABASE())\n"
    "UNION ALL SELECT ROUTINE_NAME, ROUTINE_TYPE, ROUTINE_SCHEMA\n"
    "FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA = COALESCE(?, DATABASE())\n"
    "ORDER BY 1";

// An absent name becomes a default TypedParam, which the statements rely on binding as NULL so
// that COALESCE(?, DATABASE()) falls back to the connection's current database.
TypedParam optional_name(const std::optional<std::string>& name) {
  return name ? TypedParam{*name} : TypedParam{};
}

// Maps the name, type and schema columns of kListingSql to entries in row order. System databases
// are filtered here and not in SQL, so listing mysql itself with include_system false gives an
// empty vector.
std::vector<TableListEntry> listing_entries(const QueryResult& result, bool include_system) {
  std::vector<TableListEntry> entries;
  for (std::size_t i = 0; i < result.rows.size(); ++i) {
    TableListEntry entry;
    entry.name = my_text_at(result, i, 0).value_or("");
    entry.type = my_text_at(result, i, 1).value_or("TABLE");
    entry.schema = my_text_at(result, i, 2);
    entry.is_system = entry.schema && is_system_database(*entry.schema);
    if (include_system || !entry.is_system) entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace

std::vector<TableListEntry> MysqlProvider::list_tables(const std::optional<std::string>& database,
                                                       bool include_system) {
  try {
    // The name is bound twice because kListingSql has two placeholders, one for the TABLES half of
    // the union and one for ROUTINES.
    return listing_entries(fetch(kListingSql, {optional_name(named_or_current(database)),
                                               optional_name(named_or_current(database))}),
                           include_system);
  } catch (const MyClientFailure& failure) {
    throw my_catalogue_error(AppErrorKind::SCHEMA_006, kGetTablesFailed, failure);
  }
}

// Gives the same listing as list_tables but hands query_id to fetch as well. Each builds its own
// parameters, so a change to the placeholders in kListingSql must be made in both.
std::vector<TableListEntry> MysqlProvider::list_tables_tracked(const QueryId& query_id,
                                                               const std::optional<std::string>& database,
                                                               bool include_system) {
  try {
    return listing_entries(
        fetch(kListingSql,
              {optional_name(named_or_current(database)), optional_name(named_or_current(database))},
              query_id),
        include_system);
  } catch (const MyClientFailure& failure) {
    throw my_catalogue_error(AppErrorKind::SCHEMA_006, kGetTablesFailed, failure);
  }
}

TableInfo MysqlProvider::get_table_info(const std::optional<std::string>& schema, const std::string& table) {
  QueryResult result;
  try {
    result = fetch(
        "SELECT TABLE_SCHEMA, TABLE_TYPE, TABLE_ROWS, DATA_LENGTH + INDEX_LENGTH, CREATE_TIME, UPDATE_TIME, "
        "TABLE_COMMENT\nFROM information_schema.TABLES WHERE TABLE_SCHEMA = COALESCE(?, DATABASE()) AND "
        "TABLE_NAME = ?",
        {optional_name(named_or_current(schema)), TypedParam{table}});
  } catch (const MyClientFailure& failure) {
    throw my_catalogue_error(AppErrorKind::SCHEMA_008, kGetTableInfoFailed, failure);
  }
  // The reads below all take row 0, so an empty result must be turned away first.
  if (result.rows.empty()) throw table_not_found_error(table);
  TableInfo info;
  info.name = table;
  info.schema = my_text_at(result, 0, 0);
  info.type = my_text_at(result, 0, 1) == "VIEW" ? "VIEW" : "TABLE";
  info.row_count = my_int_at(result, 0, 2);
  // Data and index bytes together; in SQL the sum is NULL when either length is NULL.
  info.size = my_int_at(result, 0, 3);
  info.created_at = my_text_at(result, 0, 4);
  info.updated_at = my_text_at(result, 0, 5);
  info.comment = my_text_at(result, 0, 6);
  // MySQL reports a missing comment as an empty string; clearing it lets callers test the optional
  // alone.
  if (info.comment && info.comment->empty()) info.comment.reset();
  info.is_system = info.schema && is_system_database(*info.schema);
  return info;
}

std::optional<std::int64_t> MysqlProvider::estimate_table_row_count(const std::optional<std::string>& schema,
                                                                    const std::string& table) {
  QueryResult result;
  try {
    result = fetch(
        "SELECT TABLE_ROWS FROM information_schema.TABLES WHERE TABLE_SCHEMA = COALESCE(?, DATABASE()) AND "
        "TABLE_NAME = ?",
        {optional_name(named_or_current(schema)), TypedParam{table}});
  } catch (const MyClientFailure& failure) {
    throw my_catalogue_error(AppErrorKind::QUERY_001, kGetEstimatedCountFailed, failure);
  }
  // Unlike in get_table_info, an unknown table is no error here: it simply has no estimate.
  if (result.rows.empty()) return std::nullopt;
  return my_int_at(result, 0, 0);
}

// Merges two queries in memory: column rows create the tables and their columns, then key rows add
// foreign keys to tables already built. Tables keep the first query's name order. The inner join
// leaves out a table that has no column rows, and a failure of either query yields no partial
// result.
std::vector<SchemaTable> MysqlProvider::load_schema(const std::string& database) {
  QueryResult columns;
  QueryResult keys;
  try {
    columns = fetch(
        "SELECT t.TABLE_NAME, t.TABLE_TYPE, t.TABLE_COMMENT, c.COLUMN_NAME, c.COLUMN_TYPE, c.IS_NULLABLE, "
        "c.COLUMN_KEY, c.COLUMN_DEFAULT, c.COLUMN_COMMENT, c.ORDINAL_POSITION\n"
        "FROM information_schema.TABLES t\n"
        "JOIN information_schema.COLUMNS c ON c.TABLE_SCHEMA = t.TABLE_SCHEMA AND c.TABLE_NAME = "
        "t.TABLE_NAME\n"
        "WHERE t.TABLE_SCHEMA = ?\nORDER BY t.TABLE_NAME, c.ORDINAL_POSITION",
        {TypedParam{database}});
    keys = fetch(
        "SELECT TABLE_NAME, CONSTRAINT_NAME, COLUMN_NAME, REFERENCED_TABLE_NAME, REFERENCED_COLUMN_NAME\n"
        "FROM information_schema.KEY_COLUMN_USAGE\n"
        "WHERE TABLE_SCHEMA = ? AND REFERENCED_TABLE_NAME IS NOT NULL\n"
        "ORDER BY TABLE_NAME, CONSTRAINT_NAME, ORDINAL_POSITION",
        {TypedParam{database}});
  } catch (const MyClientFailure& failure) {
    throw my_catalogue_error(AppErrorKind::SCHEMA_006, "Failed to load schema: ", failure);
  }
  std::vector<SchemaTable> tables;
  // Maps a table name to its position in tables. Positions stay right when push_back reallocates
  // the vector, where pointers would dangle.
  std::map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < columns.rows.size(); ++i) {
    const std::string name = my_text_at(columns, i, 0).value_or("");
    // tables.size() is the slot a new table will take, so the push_back below must happen exactly
    // when added is true. Rows for tables a, a, b give 0, the existing 0, then 1.
    auto [found, added] = index.try_emplace(name, tables.size());
    if (added) {
      SchemaTable table;
      table.name = name;
      table.schema = database;
      table.is_view = my_text_at(columns, i, 1) == "VIEW";
      table.comment = my_text_at(columns, i, 2);
      if (table.comment && table.comment->empty()) table.comment.reset();
      tables.push_back(std::move(table));
    }
    SchemaColumn column;
    column.name = my_text_at(columns, i, 3).value_or("");
    column.type = my_text_at(columns, i, 4).value_or("");
    column.nullable = my_text_at(columns, i, 5) == "YES";
    const std::string key = my_text_at(columns, i, 6).value_or("");
    column.is_primary_key = key == "PRI";
    column.is_unique = key == "PRI" || key == "UNI";
    column.is_foreign_key = false;
    column.default_value = my_text_at(columns, i, 7);
    column.comment = my_text_at(columns, i, 8);
    if (column.comment && column.comment->empty()) column.comment.reset();
    column.position = static_cast<std::int32_t>(my_int_at(columns, i, 9).value_or(0));
    tables[found->second].columns.push_back(std::move(column));
  }
  std::string current;
  for (std::size_t i = 0; i < keys.rows.size(); ++i) {
    const auto found = index.find(my_text_at(keys, i, 0).value_or(""));
    // The keys come from a separate query, so a row may name a table that the column rows did not
    // hold; it is skipped.
    if (found == index.end()) continue;
    SchemaTable& table = tables[found->second];
    const std::string constraint = my_text_at(keys, i, 1).value_or("");
    const std::string column = my_text_at(keys, i, 2).value_or("");
    // A new key starts only when the constraint name changes, which needs the rows sorted by
    // table, constraint and ordinal position. For rows (fk_a, x), (fk_a, y), (fk_b, z) of one
    // table, the first and third open a key and the second extends fk_a. Unsorted rows could split
    // a composite key into several entries.
    if (table.foreign_keys.empty() || table.foreign_keys.back().name != constraint) {
      SchemaForeignKey key;
      key.name = constraint;
      key.referenced_table = my_text_at(keys, i, 3).value_or("");
      table.foreign_keys.push_back(std::move(key));
    }
    table.foreign_keys.back().columns.push_back(column);
    // Pushed in step with columns, so position n in one list pairs with position n in the other.
    table.foreign_keys.back().referenced_columns.push_back(my_text_at(keys, i, 4).value_or(""));
    for (SchemaColumn& c : table.columns) {
      if (c.name == column) c.is_foreign_key = true;
    }
  }
  return tables;
}

// Splits load_schema's result by is_view, keeping the order within each group. A load_schema
// failure reaches the caller because that call stands outside the try.
DatabaseSchema MysqlProvider::list_schema_objects(const std::string& database) {
  DatabaseSchema schema;
  schema.database_name = database;
  std::vector<SchemaTable> views;
  for (SchemaTable& table : load_schema(database)) {
    (table.is_view ? views : schema.tables).push_back(std::move(table));
  }
  schema.views = std::move(views);
  try {
    const QueryResult routines = fetch(
        "SELECT ROUTINE_NAME, ROUTINE_TYPE, DTD_IDENTIFIER, ROUTINE_COMMENT FROM information_schema.ROUTINES "
        "WHERE ROUTINE_SCHEMA = ? ORDER BY ROUTINE_NAME",
        {TypedParam{database}});
    // Moved into schema only after all rows are read, and before the version query: if that query
    // fails, the routines already stored are kept.
    std::vector<SchemaFunction> functions;
    std::vector<SchemaProcedure> procedures;
    for (std::size_t i = 0; i < routines.rows.size(); ++i) {
      std::optional<std::string> comment = my_text_at(routines, i, 3);
      if (comment && comment->empty()) comment.reset();
      if (my_text_at(routines, i, 1) == "PROCEDURE") {
        procedures.push_back(
            SchemaProcedure{my_text_at(routines, i, 0).value_or(""), database, std::nullopt, comment});
      } else {
        functions.push_back(SchemaFunction{my_text_at(routines, i, 0).value_or(""), database, std::nullopt,
                                           my_text_at(routines, i, 2), comment});
      }
    }
    schema.functions = std::move(functions);
    schema.procedures = std::move(procedures);
    const QueryResult version = fetch("SELECT VERSION()", {});
    if (!version.rows.empty()) schema.version = my_text_at(version, 0, 0);
  } catch (const MyClientFailure&) {
    // Routines and the version are given only when they can be read.
  }
  schema.last_updated = utc_datetime_to_rfc3339(utc_now());
  return schema;
}

}  // namespace quillmere
