/*
 * Reads columns, key flags and foreign keys, either for one named object or for all users the
 * server does not maintain. The single-object path binds one resolved owner and name to a key
 * statement and a column statement. The full load runs the two listing statements, then one each
 * for columns, keys and foreign keys, and joins the rows in memory through maps keyed by owner and
 * table. Columns must be grouped before the keys are read, because key rows only set flags on
 * columns already there. The last pass moves the groups out of the maps into the listed tables.
 */
#include "providers/database/oracle/oracle_schema_load.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "providers/database/oracle/oracle_schema_listing.h"
#include "support/time/utc_datetime.h"

namespace quillmere {

namespace {

// The join uses the owner as well as the constraint name, since a constraint name is unique only
// within its owner.
constexpr char kKeyColumnsSql[] =
    "SELECT c.constraint_type, cc.column_name FROM all_cons_columns cc JOIN all_constraints c ON c.owner = "
    "cc.owner AND c.constraint_name = cc.constraint_name WHERE c.owner = :1 AND c.table_name = :2 AND "
    "c.constraint_type IN ('P', 'R', 'U') ORDER BY cc.position";
constexpr char kColumnsSql[] =
    "SELECT column_name, data_type, nullable, data_default, column_id FROM all_tab_columns WHERE owner = :1 "
    "AND "
    "table_name = :2 ORDER BY column_id";
// The three statements below read the objects of the users the server does not maintain; no
// outside text enters them.
constexpr char kAllColumnsSql[] =
    "SELECT owner, table_name, column_name, data_type, nullable, data_default, column_id FROM "
    "all_tab_columns "
    "WHERE owner IN (SELECT username FROM all_users WHERE oracle_maintained = 'N') ORDER BY owner, "
    "table_name, column_id";
// Needs no ORDER BY: each row only switches flags on, so the order of the rows does not affect the
// result.
constexpr char kAllKeysSql[] =
    "SELECT c.constraint_type, cc.owner, cc.table_name, cc.column_name FROM all_constraints c JOIN "
    "all_cons_columns cc ON cc.owner = c.owner AND cc.constraint_name = c.constraint_name WHERE "
    "c.constraint_type IN ('P', 'U', 'R') AND c.owner IN (SELECT username FROM all_users WHERE "
    "oracle_maintained = 'N')";
// Matching on position pairs each column with its counterpart. A key (A, B) that references (X, Y)
// gives the two rows A-X and B-Y; without that condition it would give four. The ORDER BY then
// keeps both column lists in key order.
constexpr char kAllForeignKeysSql[] =
    "SELECT c.owner, c.table_name, c.constraint_name, cc.column_name, rc.table_name, rcc.column_name, "
    "rc.owner "
    "FROM all_constraints c JOIN all_cons_columns cc ON cc.owner = c.owner AND cc.constraint_name = "
    "c.constraint_name JOIN all_constraints rc ON rc.owner = c.r_owner AND rc.constraint_name = "
    "c.r_constraint_name JOIN all_cons_columns rcc ON rcc.owner = rc.owner AND rcc.constraint_name = "
    "rc.constraint_name AND rcc.position = cc.position WHERE c.constraint_type = 'R' AND c.owner IN "
    "(SELECT username FROM all_users WHERE oracle_maintained = 'N') ORDER BY c.owner, c.table_name, "
    "c.constraint_name, cc.position";

using TableKey = std::pair<std::string, std::string>;                     // owner, table
using ConstraintKey = std::tuple<std::string, std::string, std::string>;  // owner, table, name

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Qualifies the name only across owners: a reference to HR's DEPT reads "DEPT" from a table of HR
// and "HR.DEPT" from a table of SALES.
std::string referenced_table(const std::string& table, const std::string& referenced_owner,
                             const std::string& owner) {
  if (referenced_owner.empty() || referenced_owner == owner) return table;
  return referenced_owner + "." + table;
}

// The cast does not check the range. It is meant for COLUMN_ID, which numbers the columns of one
// table and so stays far below the 32-bit limit.
std::optional<std::int32_t> position_cell(const ResultRows& rows, std::size_t row, std::size_t column) {
  const std::optional<std::int64_t> value = oracle_cell_i64(rows, row, column);
  if (!value) return std::nullopt;
  return static_cast<std::int32_t>(*value);
}

}  // namespace

// Resolves the name once and binds the same pair to both statements, so keys and columns describe
// the same object. A bare name costs one more statement for the current schema. The key columns
// are collected first and looked up by name while the column rows are built.
std::vector<ColumnInfo> oracle_table_columns(const OracleCatalogQuery& query, const std::string& table) {
  const OracleObjectName object = resolve_oracle_object_name(query, table);
  const ParamList binds = {TypedParam{object.owner}, TypedParam{object.name}};
  std::map<std::string, std::vector<std::string>> keys;  // by constraint type letter
  const ResultRows key_rows = query(kKeyColumnsSql, binds);
  for (std::size_t row = 0; row < key_rows.size(); ++row) {
    keys[oracle_cell_text(key_rows, row, 0)].push_back(oracle_cell_text(key_rows, row, 1));
  }
  const ResultRows rows = query(kColumnsSql, binds);
  std::vector<ColumnInfo> columns;
  columns.reserve(rows.size());
  for (std::size_t row = 0; row < rows.size(); ++row) {
    ColumnInfo column;
    column.name = oracle_cell_text(rows, row, 0);
    column.data_type = oracle_cell_text(rows, row, 1);
    column.nullable = oracle_cell_text(rows, row, 2) == "Y";
    column.default_value = oracle_cell_default(rows, row, 3);
    // An unreadable position becomes 0 here, while load_oracle_schema leaves it empty.
    column.ordinal_position = position_cell(rows, row, 4).value_or(0);
    // operator[] adds an empty list for a letter that had no rows, so a table without such a
    // constraint simply gets false.
    column.is_primary_key = contains(keys["P"], column.name);
    column.is_foreign_key = contains(keys["R"], column.name);
    // The flag records membership in a constraint, not uniqueness of the column alone: UNIQUE (A,
    // B) marks both A and B.
    column.is_unique = contains(keys["U"], column.name) || column.is_primary_key;
    columns.push_back(std::move(column));
  }
  return columns;
}

std::vector<SchemaTable> load_oracle_schema(const OracleCatalogQuery& query) {
  const std::vector<TableListEntry> listing = list_oracle_tables(query, false);
  // With nothing listed, the three larger statements are not run.
  if (listing.empty()) return {};

  std::map<TableKey, std::vector<SchemaColumn>> columns;
  const ResultRows column_rows = query(kAllColumnsSql, {});
  for (std::size_t row = 0; row < column_rows.size(); ++row) {
    SchemaColumn column;
    column.name = oracle_cell_text(column_rows, row, 2);
    column.type = oracle_cell_text(column_rows, row, 3);
    column.nullable = oracle_cell_text(column_rows, row, 4) == "Y";
    column.default_value = oracle_cell_default(column_rows, row, 5);
    column.position = position_cell(column_rows, row, 6);
    // The key flags start as false and are set by the pass over the key rows below.
    column.is_primary_key = false;
    column.is_foreign_key = false;
    column.is_unique = false;
    columns[{oracle_cell_text(column_rows, row, 0), oracle_cell_text(column_rows, row, 1)}].push_back(
        std::move(column));
  }

  const ResultRows key_rows = query(kAllKeysSql, {});
  for (std::size_t row = 0; row < key_rows.size(); ++row) {
    // find is used instead of operator[], so a key row whose table has no column rows is skipped
    // and adds no empty group.
    const auto group = columns.find({oracle_cell_text(key_rows, row, 1), oracle_cell_text(key_rows, row, 2)});
    if (group == columns.end()) continue;
    const std::string name = oracle_cell_text(key_rows, row, 3);
    const auto column = std::find_if(group->second.begin(), group->second.end(),
                                     [&](const SchemaColumn& candidate) { return candidate.name == name; });
    if (column == group->second.end()) continue;
    const std::string type = oracle_cell_text(key_rows, row, 0);
    // One column can have several key rows. A column in both the primary key and a foreign key
    // ends with all three flags set, whichever row comes first.
    if (type == "P") column->is_primary_key = column->is_unique = true;
    if (type == "U") column->is_unique = true;
    if (type == "R") column->is_foreign_key = true;
  }

  std::map<ConstraintKey, SchemaForeignKey> foreign_keys;
  std::map<TableKey, std::vector<std::string>> foreign_key_names;  // first-seen order per table
  const ResultRows foreign_rows = query(kAllForeignKeysSql, {});
  for (std::size_t row = 0; row < foreign_rows.size(); ++row) {
    const std::string owner = oracle_cell_text(foreign_rows, row, 0);
    const std::string table = oracle_cell_text(foreign_rows, row, 1);
    const std::string name = oracle_cell_text(foreign_rows, row, 2);
    // try_emplace leaves an existing entry alone. The first row of a constraint sets its name and
    // referenced table, and later rows of a composite key only append their columns.
    auto [entry, added] = foreign_keys.try_emplace({owner, table, name});
    if (added) {
      entry->second.referenced_table = referenced_table(oracle_cell_text(foreign_rows, row, 4),
                                                        oracle_cell_text(foreign_rows, row, 6), owner);
      entry->second.name = name;
      foreign_key_names[{owner, table}].push_back(name);
    }
    std::string column = oracle_cell_text(foreign_rows, row, 3);
    if (!column.empty()) entry->second.columns.push_back(std::move(column));
    std::string referenced = oracle_cell_text(foreign_rows, row, 5);
    if (!referenced.empty()) entry->second.referenced_columns.push_back(std::move(referenced));
  }

  std::vector<SchemaTable> tables;
  tables.reserve(listing.size());
  for (const TableListEntry& entry : listing) {
    SchemaTable table;
    table.name = entry.name;
    // The schema is always given a value here, "" if the entry has none, which is what allows it
    // to be dereferenced for the key below.
    table.schema = entry.schema.value_or(std::string());
    table.is_view = entry.type == "VIEW";
    const TableKey key{*table.schema, entry.name};
    // Moving empties the group, so a key may be used only once. That holds because tables and
    // views of one Oracle owner share a namespace, and a name cannot be listed as both.
    if (auto group = columns.find(key); group != columns.end()) table.columns = std::move(group->second);
    if (auto names = foreign_key_names.find(key); names != foreign_key_names.end()) {
      for (const std::string& name : names->second) {
        // at() finds its entry: each name was recorded in the same step that created the
        // constraint under this owner, table and name.
        table.foreign_keys.push_back(std::move(foreign_keys.at({key.first, key.second, name})));
      }
    }
    tables.push_back(std::move(table));
  }
  return tables;
}

DatabaseSchema oracle_schema_objects(const OracleCatalogQuery& query, const std::string& database) {
  DatabaseSchema schema;
  schema.database_name = database;
  schema.tables = load_oracle_schema(query);
  // Taken after the load, so the stamp tells when reading finished, not when it began.
  schema.last_updated = utc_datetime_to_rfc3339(utc_now());
  return schema;
}

}  // namespace quillmere
