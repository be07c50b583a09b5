/*
 * Reads the catalogue of a SQLite connection and turns it into the records for databases, tables,
 * columns, indexes, keys and triggers. Each reader sends SQL through one query helper, which binds
 * names as text parameters and hands back rows whose cells are JSON values; small converters then
 * replace nulls with plain defaults. The larger readers are built from the smaller ones, so a
 * table's structure joins the results of several separate statements. No state is kept between
 * calls, and the schema name passed in must be one the connection knows, which resolve_schema
 * provides.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>

#include "providers/database/sqlite/sqlite_query_internal.h"
#include "providers/database/sqlite/sqlite_schema_internal.h"
#include "support/error/resource_errors.h"
#include "support/sql/quoting.h"

namespace quillmere::sqlite {
namespace {

// A catalogue row read by position, each cell as its document value (null past the row's end).
class Row {
 public:
  // Holds a pointer to the result, not a copy, so a Row must not outlive the Rows it came from.
  Row(const ResultRows& rows, std::size_t index) : rows_(&rows), index_(index) {}
  Json operator[](std::size_t column) const {
    return column < rows_->cell_count(index_) ? rows_->cell_json(index_, column) : Json();
  }

 private:
  const ResultRows* rows_;
  std::size_t index_;
};

// The rows of one catalogue statement, iterable as Row values.
class Rows {
 public:
  // Owns the result, so a range-for over a returned Rows is sound: the loop keeps the temporary
  // alive until its end, and with it the data its Row values point to.
  explicit Rows(ResultRows rows) : rows_(std::move(rows)) {}

  class Iterator {
   public:
    Iterator(const ResultRows& rows, std::size_t index) : rows_(&rows), index_(index) {}
    Row operator*() const { return Row(*rows_, index_); }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    bool operator!=(const Iterator& other) const { return index_ != other.index_; }

   private:
    const ResultRows* rows_;
    std::size_t index_;
  };

  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  Row operator[](std::size_t index) const { return Row(rows_, index); }
  Iterator begin() const { return Iterator(rows_, 0); }
  Iterator end() const { return Iterator(rows_, rows_.size()); }

 private:
  ResultRows rows_;
};

// The texts bind by position, and a placeholder used twice still takes one text: a statement with
// ?1 in two places gets a single entry. No cancel gate is passed. The kind is the error reported
// on failure, and callers with their own operation code override the default.
Rows query(sqlite3* db, const std::string& sql, std::vector<std::string> texts,
           AppErrorKind kind = AppErrorKind::SCHEMA_008) {
  ParamList params;
  for (std::string& text : texts) params.push_back(TypedParam{std::move(text)});
  return Rows(read_query(RunContext{db, nullptr, kind}, sql, params).rows);
}

// A NULL cell and an empty text both become "", so callers that must tell them apart use
// optional_text instead.
std::string text_of(const Json& cell) { return cell.is_string() ? cell.get<std::string>() : ""; }
std::optional<std::string> optional_text(const Json& cell) {
  if (cell.is_string()) return cell.get<std::string>();
  return std::nullopt;
}
std::int64_t int_of(const Json& cell) { return cell.is_number() ? cell.get<std::int64_t>() : 0; }

// Works byte by byte and keeps the length, so a position found in the result is also valid in the
// original text; read_indexes depends on that. The cast to unsigned char is needed because toupper
// is undefined for negative values.
std::string upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

// A schema name is an identifier and cannot be bound as a parameter, so it is quoted into the SQL
// text.
std::string schema_table(const std::string& schema) {
  return quote_identifier(SqlStyle::Sqlite, schema) + ".sqlite_schema";
}

bool is_system_name(std::string_view name) { return name.rfind("sqlite_", 0) == 0; }

// "table" or "view", or none when the schema has no such object.
std::optional<std::string> object_type(sqlite3* db, const std::string& schema, const std::string& table) {
  // The type filter matters because indexes and triggers have rows in the same catalogue, and one
  // of their names must not pass for a table.
  const Rows rows =
      query(db, "SELECT type FROM " + schema_table(schema) + " WHERE name = ?1 AND type IN ('table', 'view')",
            {table});
  if (rows.empty()) return std::nullopt;
  return text_of(rows[0][0]);
}

// The origin is SQLite's code for how the index came about: "c" for CREATE INDEX, "u" for a UNIQUE
// constraint, "pk" for a primary key.
struct IndexRow {
  IndexInfo info;
  std::string origin;
};

std::vector<std::string> index_columns(sqlite3* db, const std::string& schema, const std::string& index) {
  std::vector<std::string> columns;
  // Key columns only (index_xinfo would add the rowid); an expression has no name.
  for (const auto& row :
       query(db, "SELECT name FROM pragma_index_info(?1, ?2) ORDER BY seqno", {index, schema})) {
    // The placeholder keeps the place of a nameless part: an index on (a, lower(b)) gives "a" and
    // "<expression>".
    columns.push_back(row[0].is_string() ? row[0].get<std::string>() : "<expression>");
  }
  return columns;
}

std::vector<IndexRow> read_indexes(sqlite3* db, const std::string& schema, const std::string& table) {
  std::vector<IndexRow> indexes;
  // The left join keeps indexes that have no stored CREATE text, such as those SQLite makes for
  // constraints; their definition is then left unset.
  for (const auto& row : query(db,
                               "SELECT il.name, il.\"unique\", il.origin, il.partial, s.sql "
                               "FROM pragma_index_list(?1, ?2) AS il LEFT JOIN " +
                                   schema_table(schema) +
                                   " AS s ON s.type = 'index' AND s.name = il.name "
                                   "ORDER BY il.seq",
                               {table, schema})) {
    IndexRow index;
    index.info.name = text_of(row[0]);
    index.info.columns = index_columns(db, schema, index.info.name);
    index.info.is_unique = int_of(row[1]) != 0;
    index.origin = text_of(row[2]);
    index.info.is_primary = index.origin == "pk";
    index.info.index_type = "btree";
    index.info.definition = optional_text(row[4]);
    // The keyword is searched in an uppercase copy but the condition is cut from the original,
    // which keeps its case. For "CREATE INDEX i ON t(a) where a > 0" the 7 characters of " WHERE "
    // are skipped and "a > 0" remains. Without a match the condition stays unset.
    if (int_of(row[3]) != 0 && index.info.definition) {
      const std::string& sql = *index.info.definition;
      const std::size_t where = upper(sql).rfind(" WHERE ");
      if (where != std::string::npos) index.info.condition = sql.substr(where + 7);
    }
    // Indexes made by UNIQUE and PRIMARY KEY constraints are part of the table's definition.
    index.info.plainly_inlineable = index.origin == "u" || index.origin == "pk";
    indexes.push_back(std::move(index));
  }
  return indexes;
}

// The pk value is the column's place in the key, counted from 1, and can differ from the table's
// column order. For t(a, b, PRIMARY KEY (b, a)) the rows are (2, a) and (1, b), and sorting the
// pairs gives b, a.
std::vector<std::string> primary_key_columns(sqlite3* db, const std::string& schema,
                                             const std::string& table) {
  std::vector<std::pair<std::int64_t, std::string>> keyed;
  for (const auto& row :
       query(db, "SELECT name, pk FROM pragma_table_info(?1, ?2) WHERE pk > 0", {table, schema})) {
    keyed.emplace_back(int_of(row[1]), text_of(row[0]));
  }
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::string> names;
  for (auto& [position, name] : keyed) names.push_back(std::move(name));
  return names;
}

std::vector<ForeignKeyInfo> read_foreign_keys(sqlite3* db, const std::string& schema,
                                              const std::string& table) {
  std::vector<ForeignKeyInfo> keys;
  // SQLite numbers the keys of a table from 0, so -1 makes the first row open a new key. The
  // ordering by id keeps the rows of a composite key together; each further row only adds a column
  // pair to the last key.
  std::int64_t current = -1;
  for (const auto& row : query(db,
                               "SELECT id, \"table\", \"from\", \"to\", on_update, on_delete "
                               "FROM pragma_foreign_key_list(?1, ?2) ORDER BY id, seq",
                               {table, schema})) {
    if (int_of(row[0]) != current) {
      current = int_of(row[0]);
      ForeignKeyInfo key;
      // SQLite keeps no constraint names in its catalogue; the name tells the keys apart.
      key.name = fmt::format("fk_{}_{}", table, current);
      key.referenced_table = text_of(row[1]);
      key.on_update = text_of(row[4]);
      key.on_delete = text_of(row[5]);
      keys.push_back(std::move(key));
    }
    keys.back().columns.push_back(text_of(row[2]));
    // A reference without columns names the parent's primary key.
    keys.back().referenced_columns.push_back(text_of(row[3]));
  }
  for (ForeignKeyInfo& key : keys) {
    // A key written as "REFERENCES parent" has NULL target columns, which text_of turned into
    // empty strings. They are replaced by the parent's primary key, looked up in the same schema
    // because a SQLite foreign key cannot reach into another database.
    const bool implicit = std::all_of(key.referenced_columns.begin(), key.referenced_columns.end(),
                                      [](const std::string& c) { return c.empty(); });
    if (implicit) key.referenced_columns = primary_key_columns(db, schema, key.referenced_table);
  }
  return keys;
}

// Timing and event of a trigger from its CREATE text, read word by word up to the ON clause.
TriggerInfo parse_trigger(const std::string& name, const std::string& sql) {
  TriggerInfo trigger;
  trigger.name = name;
  trigger.definition = sql;
  trigger.timing = "BEFORE";  // SQLite's default when the statement names none
  const std::string text = upper(sql);
  std::size_t pos = 0;
  std::string previous;
  // For "CREATE TRIGGER x INSTEAD OF UPDATE OF a ON v" the scan sets the timing at the first OF,
  // the event at UPDATE, and stops at ON. Stopping there matters: the body after it may hold
  // INSERT or DELETE statements that would overwrite the event.
  while (pos < text.size()) {
    while (pos < text.size() && !std::isalpha(static_cast<unsigned char>(text[pos]))) ++pos;
    std::size_t end = pos;
    // Digits and underscores belong to a word, so a trigger named after_insert_log is one word and
    // sets neither timing nor event.
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) {
      ++end;
    }
    const std::string word = text.substr(pos, end - pos);
    pos = end;
    if (word == "ON") break;
    if (word == "BEFORE" || word == "AFTER") trigger.timing = word;
    // OF also follows UPDATE in a column list, so it counts only straight after INSTEAD.
    if (word == "OF" && previous == "INSTEAD") trigger.timing = "INSTEAD OF";
    if (word == "INSERT" || word == "DELETE" || word == "UPDATE") trigger.event = word;
    previous = word;
  }
  return trigger;
}

std::vector<TriggerInfo> read_triggers(sqlite3* db, const std::string& schema, const std::string& table) {
  std::vector<TriggerInfo> triggers;
  for (const auto& row : query(db,
                               "SELECT name, sql FROM " + schema_table(schema) +
                                   " WHERE type = 'trigger' AND tbl_name = ?1 ORDER BY name",
                               {table})) {
    triggers.push_back(parse_trigger(text_of(row[0]), text_of(row[1])));
  }
  return triggers;
}

// A quoted text, a number, NULL, TRUE, FALSE or a blob literal; anything else (CURRENT_TIMESTAMP,
// a parenthesised expression) is evaluated at insert time.
DefaultKind default_kind_of(const std::string& value) {
  const std::string text = upper(value);
  // Must come before the calls to front(), which are undefined on an empty string.
  if (text.empty()) return DefaultKind::Literal;
  if (text.front() == '\'' || text == "NULL" || text == "TRUE" || text == "FALSE") {
    return DefaultKind::Literal;
  }
  if (text.size() > 1 && text[0] == 'X' && text[1] == '\'') return DefaultKind::Literal;
  // One leading sign is skipped before the digits are checked: "-1.5e3" is tested from the 1 and
  // is a literal, while CURRENT_TIMESTAMP fails at its first letter. A lone sign is ruled out by
  // the size test, since all_of is true for an empty range.
  const std::size_t start = text.front() == '-' || text.front() == '+' ? 1 : 0;
  const bool numeric =
      start < text.size() &&
      std::all_of(text.begin() + static_cast<std::ptrdiff_t>(start), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == 'E' || c == '+' || c == '-';
      });
  return numeric ? DefaultKind::Literal : DefaultKind::Expression;
}

// SQLite stores no row count, so this reads through the whole table, or runs the query of a view;
// the cost grows with the data.
int64_t count_rows(sqlite3* db, const std::string& schema, const std::string& table) {
  const Rows rows = query(db,
                          "SELECT COUNT(*) FROM " + quote_identifier(SqlStyle::Sqlite, schema) + "." +
                              quote_identifier(SqlStyle::Sqlite, table),
                          {});
  return rows.empty() ? 0 : int_of(rows[0][0]);
}

std::vector<SchemaColumn> schema_columns(const std::vector<ColumnInfo>& columns) {
  std::vector<SchemaColumn> out;
  for (const ColumnInfo& column : columns) {
    SchemaColumn entry;
    entry.name = column.name;
    entry.type = column.data_type;
    entry.nullable = column.nullable;
    entry.is_primary_key = column.is_primary_key;
    entry.is_foreign_key = column.is_foreign_key;
    entry.is_unique = column.is_unique;
    entry.default_value = column.default_value;
    entry.position = column.ordinal_position;
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

std::vector<std::string> list_database_names(sqlite3* db) {
  std::vector<std::string> names;
  for (const auto& row :
       query(db, "SELECT name FROM pragma_database_list ORDER BY seq", {}, AppErrorKind::SCHEMA_001)) {
    names.push_back(text_of(row[0]));
  }
  return names;
}

// The comparison is exact, so a name in another case than the connection reports also falls back
// to main. Without a name no query is run.
std::string resolve_schema(sqlite3* db, const std::optional<std::string>& name) {
  if (!name || name->empty()) return "main";
  const std::vector<std::string> names = list_database_names(db);
  return std::find(names.begin(), names.end(), *name) != names.end() ? *name : "main";
}

DatabaseInfo read_database_info(sqlite3* db, const std::string& schema) {
  DatabaseInfo info;
  info.name = schema;
  // Pages times page size, so unused pages inside the file count too: 10 pages of 4096 bytes give
  // "40960 bytes".
  const Rows size = query(db,
                          "SELECT page_count * page_size FROM pragma_page_count(?1), "
                          "pragma_page_size(?1)",
                          {schema}, AppErrorKind::SCHEMA_002);
  const std::int64_t bytes = size.empty() ? 0 : int_of(size[0][0]);
  info.size = fmt::format("{} bytes", bytes);
  // In LIKE a bare underscore matches any character, so it is escaped; otherwise a user table
  // named "sqlitedata" would be left out of the count.
  const Rows count = query(db,
                           "SELECT COUNT(*) FROM " + schema_table(schema) +
                               " WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'",
                           {}, AppErrorKind::SCHEMA_002);
  info.table_count = count.empty() ? 0 : int_of(count[0][0]);
  // The encoding is the connection's: every database attached to it shares it.
  const Rows encoding = query(db, "PRAGMA encoding", {}, AppErrorKind::SCHEMA_002);
  if (!encoding.empty()) info.charset = optional_text(encoding[0][0]);
  return info;
}

std::vector<TableListEntry> list_tables(sqlite3* db, const std::string& schema, bool include_system) {
  std::vector<TableListEntry> entries;
  for (const auto& row : query(db,
                               "SELECT name, type FROM " + schema_table(schema) +
                                   " WHERE type IN ('table', 'view') ORDER BY name",
                               {}, AppErrorKind::SCHEMA_006)) {
    TableListEntry entry;
    entry.name = text_of(row[0]);
    entry.type = text_of(row[1]);
    entry.is_system = is_system_name(entry.name);
    if (entry.is_system && !include_system) continue;
    entries.push_back(std::move(entry));
  }
  return entries;
}

TableInfo read_table_info(sqlite3* db, const std::string& schema, const std::string& table) {
  const std::optional<std::string> type = object_type(db, schema, table);
  if (!type) throw table_not_found_error(table);
  TableInfo info;
  info.name = table;
  info.type = *type;
  info.is_system = is_system_name(table);
  info.row_count = count_rows(db, schema, table);
  // A view has no pages of its own, so its size stays unset.
  if (*type == "table") info.size = read_table_properties(db, schema, table).data_size;
  return info;
}

std::vector<ColumnInfo> read_columns(sqlite3* db, const std::string& schema, const std::string& table) {
  const Rows rows = query(db,
                          "SELECT cid, name, type, \"notnull\", dflt_value, pk, hidden "
                          "FROM pragma_table_xinfo(?1, ?2) ORDER BY cid",
                          {table, schema}, AppErrorKind::SCHEMA_010);
  if (rows.empty()) return {};
  std::vector<IndexRow> indexes = read_indexes(db, schema, table);
  std::set<std::string> indexed;
  std::set<std::string> unique;
  for (const IndexRow& index : indexes) {
    indexed.insert(index.info.columns.begin(), index.info.columns.end());
    // UNIQUE (a, b) promises only that the pairs differ, so an index over several columns marks
    // none of them as unique.
    if (index.info.is_unique && index.info.columns.size() == 1) unique.insert(index.info.columns[0]);
  }
  std::set<std::string> referencing;
  for (const ForeignKeyInfo& key : read_foreign_keys(db, schema, table)) {
    referencing.insert(key.columns.begin(), key.columns.end());
  }
  // Counted over all rows before the main loop, because each key column needs to know whether it
  // is the whole key.
  std::size_t key_columns = 0;
  for (const auto& row : rows) key_columns += int_of(row[5]) > 0 ? 1 : 0;

  std::vector<ColumnInfo> columns;
  for (const auto& row : rows) {
    const std::int64_t hidden = int_of(row[6]);
    if (hidden == 1) continue;  // a virtual table's hidden column
    ColumnInfo column;
    column.name = text_of(row[1]);
    column.data_type = text_of(row[2]);
    column.nullable = int_of(row[3]) == 0;
    column.default_value = optional_text(row[4]);
    if (column.default_value) column.default_kind = default_kind_of(*column.default_value);
    column.is_primary_key = int_of(row[5]) > 0;
    // The declared type has to be exactly INTEGER, in any case: a column declared INT PRIMARY KEY
    // does not become the rowid and may hold nulls.
    const bool rowid_alias =
        column.is_primary_key && key_columns == 1 && upper(column.data_type) == "INTEGER";
    // INTEGER PRIMARY KEY is the rowid itself: never null, filled by SQLite when omitted.
    if (rowid_alias) column.nullable = false;
    column.is_unique = unique.count(column.name) > 0 || (column.is_primary_key && key_columns == 1);
    // The rowid is the key of the table's own tree, so no index is listed for it and the alias has
    // to be added by hand.
    column.is_indexed = indexed.count(column.name) > 0 || rowid_alias;
    column.is_foreign_key = referencing.count(column.name) > 0;
    // SQLite counts columns from 0 and the record from 1. Skipped hidden columns leave gaps in the
    // positions.
    column.ordinal_position = static_cast<std::int32_t>(int_of(row[0]) + 1);
    column.is_generated = hidden == 2 || hidden == 3;
    if (column.is_generated) column.generated_kind = hidden == 2 ? "VIRTUAL" : "STORED";
    const char* collation = nullptr;
    int auto_increment = 0;
    // The call fails for a view, which is not an error here: collation and auto-increment then
    // keep their defaults. BINARY is SQLite's standard collation and is not reported.
    if (sqlite3_table_column_metadata(db, schema.c_str(), table.c_str(), column.name.c_str(), nullptr,
                                      &collation, nullptr, nullptr, &auto_increment) == SQLITE_OK) {
      column.auto_increment = auto_increment != 0;
      if (collation != nullptr && upper(collation) != "BINARY") column.collation = collation;
    }
    columns.push_back(std::move(column));
  }
  return columns;
}

std::optional<std::int64_t> estimate_row_count(sqlite3* db, const std::string& schema,
                                               const std::string& table) {
  if (!object_type(db, schema, table)) return std::nullopt;
  // The statistics table exists only once ANALYZE has created it, and selecting from a missing
  // table would throw, so the catalogue is asked first.
  const Rows has_stats = query(
      db, "SELECT 1 FROM " + schema_table(schema) + " WHERE type = 'table' AND name = 'sqlite_stat1'", {});
  if (!has_stats.empty()) {
    // The first number of a stat row is the table's row count when ANALYZE ran.
    const Rows stats =
        query(db,
              "SELECT CAST(stat AS INTEGER) FROM " + quote_identifier(SqlStyle::Sqlite, schema) +
                  ".sqlite_stat1 WHERE tbl = ?1 LIMIT 1",
              {table});
    // The cast reads only the leading digits, so a stat of "1000 10 1" gives 1000. A table without
    // a usable row falls through to the exact count.
    if (!stats.empty() && stats[0][0].is_number()) return int_of(stats[0][0]);
  }
  return count_rows(db, schema, table);
}

TableProperties read_table_properties(sqlite3* db, const std::string& schema, const std::string& table) {
  TableProperties properties;
  // Outside the try block, so a failing count still reaches the caller; only the size is optional.
  properties.row_count = count_rows(db, schema, table);
  try {
    // The name picks the pages of the table itself, not those of its indexes. SUM over no rows is
    // NULL, which also leaves the size unset.
    const Rows size = query(db, "SELECT SUM(pgsize) FROM dbstat(?1) WHERE name = ?2", {schema, table});
    if (!size.empty() && size[0][0].is_number()) properties.data_size = int_of(size[0][0]);
  } catch (const AppError&) {
    // A build of SQLite without the dbstat table: the size stays unknown.
  }
  return properties;
}

RelationalStructure read_table_structure(sqlite3* db, const std::string& schema, const std::string& table) {
  // Checked first because read_columns answers a missing table with an empty list, which would
  // look like a valid structure.
  const std::optional<std::string> type = object_type(db, schema, table);
  if (!type) throw table_not_found_error(table);
  RelationalStructure structure;
  structure.columns = read_columns(db, schema, table);
  for (IndexRow& index : read_indexes(db, schema, table)) {
    structure.indexes.push_back(std::move(index.info));
  }
  structure.foreign_keys = read_foreign_keys(db, schema, table);
  structure.triggers = read_triggers(db, schema, table);
  const bool is_table = *type == "table";
  if (is_table) structure.table_properties = read_table_properties(db, schema, table);
  structure.is_editable = is_table && !is_system_name(table);
  return structure;
}

std::string read_table_ddl(sqlite3* db, const std::string& schema, const std::string& table) {
  // Indexes and triggers carry their table's name in tbl_name, so one query finds them all, sorted
  // to follow the object they need. Indexes made by constraints have no SQL and drop out, since
  // the CREATE TABLE text already makes them.
  const Rows rows = query(db,
                          "SELECT type, sql FROM " + schema_table(schema) +
                              " WHERE tbl_name = ?1 AND sql IS NOT NULL "
                              "ORDER BY CASE type WHEN 'table' THEN 0 WHEN 'view' THEN 0 "
                              "WHEN 'index' THEN 1 ELSE 2 END, name",
                          {table});
  bool found = false;
  // Having rows is not enough: a temporary trigger is stored in the temp schema under the name of
  // a table that may live in another one.
  for (const Row row : rows) found = found || text_of(row[0]) == "table" || text_of(row[0]) == "view";
  if (!found) throw table_not_found_error(table);
  std::string ddl;
  for (const auto& row : rows) {
    if (!ddl.empty()) ddl += "\n";
    ddl += text_of(row[1]) + ";";
  }
  return ddl;
}

std::vector<SchemaTable> read_schema_tables(sqlite3* db, const std::string& schema, bool views) {
  std::vector<SchemaTable> tables;
  for (const TableListEntry& entry : list_tables(db, schema, false)) {
    // One pass returns either tables or views, so a caller that wants both calls twice.
    if ((entry.type == "view") != views) continue;
    SchemaTable table;
    table.name = entry.name;
    table.is_view = views;
    table.columns = schema_columns(read_columns(db, schema, entry.name));
    // Views have no indexes or foreign keys, so those fields keep their defaults.
    if (!views) {
      std::vector<std::string> names;
      for (const IndexRow& index : read_indexes(db, schema, entry.name)) {
        names.push_back(index.info.name);
      }
      table.indexes = std::move(names);
      for (const ForeignKeyInfo& key : read_foreign_keys(db, schema, entry.name)) {
        table.foreign_keys.push_back(
            SchemaForeignKey{key.columns, key.referenced_table, key.referenced_columns, key.name});
      }
    }
    tables.push_back(std::move(table));
  }
  return tables;
}

}  // namespace quillmere::sqlite
