/*
 * Reads how tables and routines are defined from information_schema and SHOW CREATE, and turns the
 * rows into column, index, key and property records. Every query goes through fetch, which lets a
 * MyClientFailure out as it is, so each method here catches it and throws an AppError or, where
 * its return type allows, answers permission denied. Result cells are read by position, which ties
 * each SELECT list to the code that reads it. The full structure is put together from several
 * queries plus get_table_columns and get_table_properties, and each fetch borrows its own pooled
 * connection unless a transaction holds one.
 */
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>

#include "domain/database/column_descriptor.h"
#include "domain/database/column_info.h"
#include "domain/database/table_properties.h"
#include "domain/database/table_structure.h"
#include "domain/database/typed_param.h"
#include "providers/database/mysql/my_catalogue_rows_internal.h"
#include "providers/database/mysql/mysql_provider.h"
#include "support/error/resource_errors.h"
#include "support/error/schema_errors.h"
#include "support/sql/quoting.h"

namespace quillmere {
namespace {

// Read by position in column_from and load_column_descriptors (3 is the default, 11 DATA_TYPE, 12
// the foreign key flag, 13 and 14 the schema and table names), so a new column belongs at the end
// of the list. The EXISTS keeps one row per column even when a column takes part in several
// foreign keys, where a join would repeat it. A table that does not exist gives no rows rather
// than an error.
constexpr const char* kColumnsSql =
    "SELECT c.COLUMN_NAME, c.COLUMN_TYPE, c.IS_NULLABLE, c.COLUMN_DEFAULT, c.COLUMN_KEY, c.COLUMN_COMMENT,\n"
    "c.COLLATION_NAME, c.ORDINAL_POSITION, c.EXTRA, c.CHARACTER_SET_NAME, c.GENERATION_EXPRESSION, "
    "c.DATA_TYPE,\n"
    "EXISTS (SELECT 1 FROM information_schema.KEY_COLUMN_USAGE k WHERE k.TABLE_SCHEMA = c.TABLE_SCHEMA AND\n"
    "k.TABLE_NAME = c.TABLE_NAME AND k.COLUMN_NAME = c.COLUMN_NAME AND k.REFERENCED_TABLE_NAME IS NOT "
    "NULL),\n"
    "c.TABLE_SCHEMA, c.TABLE_NAME\n"
    "FROM information_schema.COLUMNS c\n"
    "WHERE c.TABLE_SCHEMA = COALESCE(?, DATABASE()) AND c.TABLE_NAME = ?\nORDER BY c.ORDINAL_POSITION";

// MariaDB's JSON is LONGTEXT with the column check json_valid(`name`), named after the column.
constexpr const char* kMariadbJsonColumnsSql =
    "SELECT CONSTRAINT_NAME FROM information_schema.CHECK_CONSTRAINTS\n"
    "WHERE CONSTRAINT_SCHEMA = ? AND TABLE_NAME = ? AND LEVEL = 'Column' AND\n"
    "CHECK_CLAUSE = CONCAT('json_valid(`', REPLACE(CONSTRAINT_NAME, '`', '``'), '`)')";

// Without a name the parameter is left empty, so that COALESCE(?, DATABASE()) in the queries falls
// back to the session's database.
TypedParam optional_name(const std::optional<std::string>& name) {
  return name ? TypedParam{*name} : TypedParam{};
}

// Quotes each part on its own, so a dot inside a name stays part of that name. Without a schema
// the bare table name is left for the server to look up in the session's database.
std::string qualified(const std::optional<std::string>& schema, const std::string& table) {
  const std::string name = quote_identifier(SqlStyle::MySql, table);
  return schema ? quote_identifier(SqlStyle::MySql, *schema) + "." + name : name;
}

// Names the database only when the caller gave one: "Table 'orders' not found in database 'shop'"
// for schema shop, the general not-found error otherwise.
AppError missing_table(const std::optional<std::string>& schema, const std::string& table) {
  if (!schema) return table_not_found_error(table);
  return AppError(AppErrorKind::RES_001,
                  fmt::format("Table '{}' not found in database '{}'", table, *schema));
}

// An absent text contains nothing, so callers can pass nullable columns such as EXTRA without
// checking them first.
bool contains(const std::optional<std::string>& text, std::string_view part) {
  return text && text->find(part) != std::string::npos;
}

// MariaDB writes a literal default quoted ('abc') and NULL for none; MySQL writes the bare value.
void read_default(ColumnInfo& column, std::optional<std::string> text) {
  // Returning here leaves default_value and default_kind as ColumnInfo sets them up, which keeps
  // "no default" apart from an empty string default.
  if (!text || *text == "NULL") return;
  const std::string lowered = [&] {
    std::string l = *text;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which bytes above 127 are where char is signed.
    for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return l;
  }();
  // The length check stops a lone quote character from counting as both the opening and the
  // closing quote.
  if (text->size() >= 2 && text->front() == '\'' && text->back() == '\'') {
    std::string inner;
    // Walks the text between the outer quotes and folds each doubled quote into one. For 'it''s'
    // the loop copies i, t and the first inner quote, skips the second, then copies s, giving
    // it's. For '' the loop does not run and the default is an empty literal.
    for (std::size_t i = 1; i + 1 < text->size(); ++i) {
      inner += (*text)[i];
      if ((*text)[i] == '\'' && (*text)[i + 1] == '\'') ++i;
    }
    column.default_value = std::move(inner);
    column.default_kind = DefaultKind::Literal;
    return;
  }
  // Reached only by unquoted defaults. MySQL marks an expression default with DEFAULT_GENERATED in
  // EXTRA; the other two tests work on the text alone, so current_timestamp() matches by its
  // parenthesis and a bare CURRENT_TIMESTAMP by its lowered prefix. A plain 0 matches none of them
  // and stays a literal.
  const bool expression = contains(column.extra, "DEFAULT_GENERATED") ||
                          lowered.find('(') != std::string::npos || lowered.starts_with("current_timestamp");
  column.default_value = std::move(text);
  column.default_kind = expression ? DefaultKind::Expression : DefaultKind::Literal;
}

// Builds one column from row i of a kColumnsSql result; the numbers are positions in that SELECT
// list. Empty comment, extra and generation expression texts are turned into absent values, so
// later code needs to test only for presence.
ColumnInfo column_from(const QueryResult& rows, std::size_t i) {
  ColumnInfo column;
  column.name = my_text_at(rows, i, 0).value_or("");
  column.data_type = my_text_at(rows, i, 1).value_or("");
  column.nullable = my_text_at(rows, i, 2) == "YES";
  // COLUMN_KEY is PRI, UNI, MUL or empty. PRI sets all three flags below, UNI sets unique and
  // indexed, MUL sets indexed alone.
  const std::string key = my_text_at(rows, i, 4).value_or("");
  column.is_primary_key = key == "PRI";
  column.is_unique = key == "PRI" || key == "UNI";
  column.is_indexed = !key.empty();
  column.comment = my_text_at(rows, i, 5);
  if (column.comment && column.comment->empty()) column.comment.reset();
  column.collation = my_text_at(rows, i, 6);
  column.ordinal_position = static_cast<std::int32_t>(my_int_at(rows, i, 7).value_or(0));
  column.extra = my_text_at(rows, i, 8);
  if (column.extra && column.extra->empty()) column.extra.reset();
  // Must come after column.extra is filled, because read_default looks there for
  // DEFAULT_GENERATED; run earlier, it would miss that mark.
  read_default(column, my_text_at(rows, i, 3));
  column.auto_increment = contains(column.extra, "auto_increment");
  column.charset = my_text_at(rows, i, 9);
  column.generation_expression = my_text_at(rows, i, 10);
  // MySQL gives an empty expression for an ordinary column. It has to be cleared before
  // is_generated is taken from its presence, or ordinary columns would count as generated and
  // become read-only in load_column_descriptors.
  if (column.generation_expression && column.generation_expression->empty())
    column.generation_expression.reset();
  column.is_generated = column.generation_expression.has_value();
  if (column.is_generated) {
    // The whole || test is the condition of the ?: here. STORED and PERSISTENT both name a column
    // whose value is kept on disk; anything else is reported as virtual.
    column.generated_kind =
        contains(column.extra, "STORED") || contains(column.extra, "PERSISTENT") ? "stored" : "virtual";
  }
  column.is_foreign_key = my_int_at(rows, i, 12).value_or(0) != 0;
  return column;
}

// The value class of a column's type (information_schema DATA_TYPE).
ParamKind kind_of(const std::string& data_type, const std::string& column_type) {
  // Taken from the full type, such as "int unsigned", because DATA_TYPE holds only "int".
  const bool is_unsigned = column_type.find("unsigned") != std::string::npos;
  if (data_type == "tinyint" || data_type == "smallint" || data_type == "mediumint") return ParamKind::Int32;
  // An unsigned int reaches 4294967295, beyond the 2147483647 an Int32 can hold, so it needs the
  // wider kind. The smaller integer types above fit an Int32 even when unsigned: mediumint ends at
  // 16777215.
  if (data_type == "int") return is_unsigned ? ParamKind::Int64 : ParamKind::Int32;
  if (data_type == "bigint") return ParamKind::Int64;
  if (data_type == "float") return ParamKind::Float32;
  if (data_type == "double") return ParamKind::Float64;
  if (data_type == "decimal") return ParamKind::Decimal;
  if (data_type == "date") return ParamKind::Date;
  if (data_type == "time") return ParamKind::Time;
  if (data_type == "datetime" || data_type == "timestamp") return ParamKind::Datetime;
  if (data_type == "year") return ParamKind::Int32;
  // A single bit is read as a truth value and wider ones, such as bit(8), as a number.
  if (data_type == "bit") return column_type == "bit(1)" ? ParamKind::Bool : ParamKind::Int64;
  if (data_type == "json") return ParamKind::Json;
  // The substring test covers tinyblob, blob, mediumblob and longblob at once.
  if (data_type.find("blob") != std::string::npos || data_type == "binary" || data_type == "varbinary") {
    return ParamKind::Bytes;
  }
  // Takes the character types, enum, set and whatever else is not named above. MariaDB's JSON
  // columns also end here as longtext until load_column_descriptors corrects them.
  return ParamKind::String;
}

}  // namespace

// Gives an empty list for a table that does not exist. get_table_structure therefore checks for
// the table itself before it calls this.
std::vector<ColumnInfo> MysqlProvider::get_table_columns(const std::optional<std::string>& schema,
                                                         const std::string& table) {
  QueryResult rows;
  try {
    rows = fetch(kColumnsSql, {optional_name(named_or_current(schema)), TypedParam{table}});
  } catch (const MyClientFailure& failure) {
    throw my_catalogue_error(AppErrorKind::SCHEMA_008, "Failed to get table columns: ", failure);
  }
  std::vector<ColumnInfo> columns;
  for (std::size_t i = 0; i < rows.rows.size(); ++i) columns.push_back(column_from(rows, i));
  return columns;
}

// Describes a table's columns in the form used for query results, with kind, editability and
// origin. Missing rights are returned as an answer the caller can act on, while an unknown table
// and other server failures are thrown.
MetadataAnswer<ColumnDescriptor> MysqlProvider::load_column_descriptors(const std::string& named_database,
                                                                        const std::string& named_table) {
  const auto [database, table] = my_split_qualified(named_database, named_table);
  QueryResult rows;
  try {
    rows = fetch(kColumnsSql, {TypedParam{database}, TypedParam{table}});
  } catch (const MyClientFailure& failure) {
    if (my_is_permission_denied(failure)) return MetadataAnswer<ColumnDescriptor>::permission_denied();
    throw my_catalogue_error(AppErrorKind::QUERY_001,
                             fmt::format("column descriptor load failed for table {}: ", table), failure);
  }
  // A table has at least one column, so no rows means that the server shows this user no such
  // table.
  if (rows.rows.empty()) {
    throw AppError(AppErrorKind::RES_001,
                   fmt::format("column descriptor load: no relation {} in database {}", table, database));
  }
  std::vector<std::string> json_columns;
  // Only MariaDB needs this second query, since MySQL reports json as a DATA_TYPE of its own. On
  // MySQL the list stays empty and the lookup in the loop below finds nothing.
  if (mariadb_) {
    try {
      const QueryResult checks = fetch(kMariadbJsonColumnsSql, {TypedParam{database}, TypedParam{table}});
      for (std::size_t i = 0; i < checks.rows.size(); ++i) {
        if (auto name = my_text_at(checks, i, 0)) json_columns.push_back(std::move(*name));
      }
    } catch (const MyClientFailure& failure) {
      if (my_is_permission_denied(failure)) return MetadataAnswer<ColumnDescriptor>::permission_denied();
      throw my_catalogue_error(AppErrorKind::QUERY_001,
                               fmt::format("column descriptor load failed for table {}: ", table), failure);
    }
  }
  // Taken once, so that all descriptors of one load carry the same time.
  const auto loaded_at = std::chrono::system_clock::now();
  std::vector<ColumnDescriptor> descriptors;
  for (std::size_t i = 0; i < rows.rows.size(); ++i) {
    const ColumnInfo info = column_from(rows, i);
    ColumnDescriptor descriptor;
    ResultColumn& column = descriptor.column;
    column.name = info.name;
    column.type = info.data_type;
    column.kind = kind_of(my_text_at(rows, i, 11).value_or(""), info.data_type);
    // Replaces the String that kind_of gives for longtext, now that the json_valid check shows the
    // column holds JSON.
    if (std::find(json_columns.begin(), json_columns.end(), info.name) != json_columns.end()) {
      column.kind = ParamKind::Json;
    }
    column.nullable = info.nullable;
    column.primary_key = info.is_primary_key;
    column.unique = info.is_unique;
    column.auto_increment = info.auto_increment;
    // A generated column takes no value of its own; a spatial value shows as Base64 of the
    // server's internal form, which is not a form the server takes back.
    column.editability = info.is_generated || my_is_spatial_type(my_text_at(rows, i, 11).value_or(""))
                             ? Editability::Readonly
                             : Editability::Native;
    // Matched against where the server says a result's value comes from, in the server's own
    // spelling of the names (the lookup above may match another letter case).
    column.origin = ColumnOrigin{.database = my_text_at(rows, i, 13).value_or(""),
                                 .table_name = my_text_at(rows, i, 14).value_or(""),
                                 .column_name = info.name};
    descriptor.loaded_at = loaded_at;
    descriptors.push_back(std::move(descriptor));
  }
  return MetadataAnswer<ColumnDescriptor>::found(std::move(descriptors));
}

// Returns the key columns in key order, which can differ from table order: for columns a, b, c
// with PRIMARY KEY (c, a) the answer is c, a. A table without a primary key gives a found answer
// with an empty list, while an unknown table throws.
MetadataAnswer<std::string> MysqlProvider::get_primary_key_columns(const std::string& named_database,
                                                                   const std::string& named_table) {
  const auto [database, table] = my_split_qualified(named_database, named_table);
  QueryResult rows;
  try {
    // Starts from COLUMNS with a LEFT JOIN so that a table without a primary key still returns
    // rows. With KEY_COLUMN_USAGE alone it would look the same as a missing table. PRIMARY is the
    // fixed name the server gives to a primary key.
    rows = fetch(
        "SELECT c.COLUMN_NAME, k.COLUMN_NAME FROM information_schema.COLUMNS c\n"
        "LEFT JOIN information_schema.KEY_COLUMN_USAGE k ON k.TABLE_SCHEMA = c.TABLE_SCHEMA AND\n"
        "k.TABLE_NAME = c.TABLE_NAME AND k.COLUMN_NAME = c.COLUMN_NAME AND k.CONSTRAINT_NAME = 'PRIMARY'\n"
        "WHERE c.TABLE_SCHEMA = ? AND c.TABLE_NAME = ?\nORDER BY k.ORDINAL_POSITION, c.ORDINAL_POSITION",
        {TypedParam{database}, TypedParam{table}});
  } catch (const MyClientFailure& failure) {
    if (my_is_permission_denied(failure)) return MetadataAnswer<std::string>::permission_denied();
    throw my_catalogue_error(AppErrorKind::QUERY_001,
                             fmt::format("primary-key lookup failed for table {}: ", table), failure);
  }
  if (rows.rows.empty()) {
    throw AppError(AppErrorKind::RES_001,
                   fmt::format("primary-key lookup: no relation {} in database {}", table, database));
  }
  std::vector<std::string> names;
  for (std::size_t i = 0; i < rows.rows.size(); ++i) {
    // The second cell is null for a column outside the primary key, and such rows are skipped.
    if (auto name = my_text_at(rows, i, 1)) names.push_back(std::move(*name));
  }
  return MetadataAnswer<std::string>::found(std::move(names));
}

std::optional<TableProperties> MysqlProvider::get_table_properties(const std::optional<std::string>& schema,
                                                                   const std::string& table) {
  QueryResult rows;
  try {
    rows = fetch(
        "SELECT ENGINE, TABLE_COMMENT, TABLE_COLLATION, TABLE_ROWS, DATA_LENGTH FROM "
        "information_schema.TABLES\n"
        "WHERE TABLE_SCHEMA = COALESCE(?, DATABASE()) AND TABLE_NAME = ?",
        {optional_name(named_or_current(schema)), TypedParam{table}});
  } catch (const MyClientFailure& failure) {
    throw my_catalogue_error(AppErrorKind::SCHEMA_008, kGetTablePropertiesFailed, failure);
  }
  // An unknown table is an empty answer here, not an error as in get_table_structure and
  // get_table_ddl.
  if (rows.rows.empty()) return std::nullopt;
  TableProperties properties;
  properties.engine = my_text_at(rows, 0, 0);
  properties.comment = my_text_at(rows, 0, 1);
  if (properties.comment && properties.comment->empty()) properties.comment.reset();
  properties.collation = my_text_at(rows, 0, 2);
  // For InnoDB this is the engine's estimate, not an exact count. A view has NULL here, which
  // leaves the field absent.
  properties.row_count = my_int_at(rows, 0, 3);
  properties.data_size = my_int_at(rows, 0, 4);
  return properties;
}

// Runs its queries first and then builds the record from their rows. The index and foreign key
// loops start a new entry whenever the name changes, so they depend on the ORDER BY of their
// queries to keep the rows of one index or key together.
TableStructure MysqlProvider::get_table_structure(const std::optional<std::string>& schema,
                                                  const std::string& table) {
  RelationalStructure structure;
  QueryResult kind;
  QueryResult indexes;
  QueryResult keys;
  QueryResult triggers;
  QueryResult checks;
  // Shared by the five queries below, which is why each has the schema as its first placeholder
  // and the table as its second.
  const ParamList names{optional_name(named_or_current(schema)), TypedParam{table}};
  try {
    kind = fetch(
        "SELECT TABLE_TYPE FROM information_schema.TABLES WHERE TABLE_SCHEMA = COALESCE(?, DATABASE()) "
        "AND TABLE_NAME = ?",
        names);
    // Checked before the other queries, because a missing table would give them empty results that
    // look like a table without indexes, keys or triggers.
    if (kind.rows.empty()) throw missing_table(schema, table);
    // Puts the primary key first, then the other indexes by name, with the columns of each in
    // index order.
    indexes = fetch(
        "SELECT INDEX_NAME, COLUMN_NAME, NON_UNIQUE, INDEX_TYPE, CARDINALITY FROM "
        "information_schema.STATISTICS\n"
        "WHERE TABLE_SCHEMA = COALESCE(?, DATABASE()) AND TABLE_NAME = ?\nORDER BY INDEX_NAME = 'PRIMARY' "
        "DESC, "
        "INDEX_NAME, SEQ_IN_INDEX",
        names);
    keys = fetch(
        "SELECT k.CONSTRAINT_NAME, k.COLUMN_NAME, k.REFERENCED_TABLE_SCHEMA, k.REFERENCED_TABLE_NAME,\n"
        "k.REFERENCED_COLUMN_NAME, r.DELETE_RULE, r.UPDATE_RULE\nFROM information_schema.KEY_COLUMN_USAGE k\n"
        "JOIN information_schema.REFERENTIAL_CONSTRAINTS r ON r.CONSTRAINT_SCHEMA = k.CONSTRAINT_SCHEMA AND\n"
        "r.CONSTRAINT_NAME = k.CONSTRAINT_NAME AND r.TABLE_NAME = k.TABLE_NAME\n"
        "WHERE k.TABLE_SCHEMA = COALESCE(?, DATABASE()) AND k.TABLE_NAME = ?\n"
        "ORDER BY k.CONSTRAINT_NAME, k.ORDINAL_POSITION",
        names);
    triggers = fetch(
        "SELECT TRIGGER_NAME, EVENT_MANIPULATION, ACTION_TIMING, ACTION_STATEMENT FROM "
        "information_schema.TRIGGERS\n"
        "WHERE EVENT_OBJECT_SCHEMA = COALESCE(?, DATABASE()) AND EVENT_OBJECT_TABLE = ?\nORDER BY "
        "TRIGGER_NAME",
        names);
    checks = fetch(
        "SELECT c.CONSTRAINT_NAME, c.CHECK_CLAUSE FROM information_schema.TABLE_CONSTRAINTS t\n"
        "JOIN information_schema.CHECK_CONSTRAINTS c ON c.CONSTRAINT_SCHEMA = t.CONSTRAINT_SCHEMA AND\n"
        "c.CONSTRAINT_NAME = t.CONSTRAINT_NAME\n"
        "WHERE t.TABLE_SCHEMA = COALESCE(?, DATABASE()) AND t.TABLE_NAME = ? AND t.CONSTRAINT_TYPE = "
        "'CHECK'\n"
        "ORDER BY c.CONSTRAINT_NAME",
        names);
  } catch (const MyClientFailure& failure) {
    throw my_catalogue_error(AppErrorKind::SCHEMA_008, "Failed to get table structure: ", failure);
  }
  // Outside the try because get_table_columns turns its own MyClientFailure into an AppError.
  structure.columns = get_table_columns(schema, table);
  for (std::size_t i = 0; i < indexes.rows.size(); ++i) {
    const std::string name = my_text_at(indexes, i, 0).value_or("");
    // One row comes per index column. An index idx_ab on (a, b) gives two rows: the first adds the
    // entry, and the second finds the same name at the back and only adds its column.
    if (structure.indexes.empty() || structure.indexes.back().name != name) {
      IndexInfo index;
      index.name = name;
      index.is_primary = name == "PRIMARY";
      // NON_UNIQUE is 0 for a unique index; a missing value counts as not unique.
      index.is_unique = my_int_at(indexes, i, 2).value_or(1) == 0;
      index.index_type = my_text_at(indexes, i, 3).value_or("BTREE");
      // Comes from the row that opens the entry, so it is the figure for the index's first column.
      index.cardinality = my_int_at(indexes, i, 4);
      structure.indexes.push_back(std::move(index));
    }
    // COLUMN_NAME is NULL for an index part built on an expression, so such a part is left out of
    // the list.
    if (auto column = my_text_at(indexes, i, 1))
      structure.indexes.back().columns.push_back(std::move(*column));
  }
  for (std::size_t i = 0; i < keys.rows.size(); ++i) {
    const std::string name = my_text_at(keys, i, 0).value_or("");
    if (structure.foreign_keys.empty() || structure.foreign_keys.back().name != name) {
      ForeignKeyInfo key;
      key.name = name;
      key.referenced_schema = my_text_at(keys, i, 2);
      key.referenced_table = my_text_at(keys, i, 3).value_or("");
      key.on_delete = my_text_at(keys, i, 5).value_or("RESTRICT");
      key.on_update = my_text_at(keys, i, 6).value_or("RESTRICT");
      structure.foreign_keys.push_back(std::move(key));
    }
    // Both lists get an entry for every row, with an empty string for a missing name, so that
    // position n in one always matches position n in the other.
    structure.foreign_keys.back().columns.push_back(my_text_at(keys, i, 1).value_or(""));
    structure.foreign_keys.back().referenced_columns.push_back(my_text_at(keys, i, 4).value_or(""));
  }
  for (std::size_t i = 0; i < triggers.rows.size(); ++i) {
    structure.triggers.push_back(
        TriggerInfo{my_text_at(triggers, i, 0).value_or(""), my_text_at(triggers, i, 1).value_or(""),
                    my_text_at(triggers, i, 2).value_or(""), my_text_at(triggers, i, 3).value_or(""), true});
  }
  for (std::size_t i = 0; i < checks.rows.size(); ++i) {
    structure.check_constraints.push_back(CheckConstraintInfo{
        my_text_at(checks, i, 0).value_or(""), my_text_at(checks, i, 1).value_or(""), {}});
  }
  structure.table_properties = get_table_properties(schema, table);
  // SYSTEM VIEW is the type the server gives to information_schema's own tables.
  structure.is_editable = my_text_at(kind, 0, 0) != "VIEW" && my_text_at(kind, 0, 0) != "SYSTEM VIEW";
  return TableStructure{std::move(structure)};
}

// Works for views as well as tables, since both answers hold the CREATE text in their second
// column.
std::string MysqlProvider::get_table_ddl(const std::optional<std::string>& schema, const std::string& table) {
  QueryResult rows;
  try {
    // An identifier cannot be bound as a parameter, so the name goes into the text quoted by
    // qualified.
    rows = fetch("SHOW CREATE TABLE " + qualified(named_or_current(schema), table), {});
  } catch (const MyClientFailure& failure) {
    if (failure.code() == 1146) throw missing_table(schema, table);  // no such table
    throw my_catalogue_error(AppErrorKind::SCHEMA_008, "Failed to get table DDL: ", failure);
  }
  // A table answers (Table, Create Table), a view (View, Create View, ...).
  if (rows.rows.empty() || rows.rows.cell_count(0) < 2) throw missing_table(schema, table);
  return my_text_at(rows, 0, 1).value_or("");
}

std::string MysqlProvider::get_routine_ddl(const std::optional<std::string>& schema, const std::string& name,
                                           const std::string& routine_type,
                                           const std::optional<std::string>&) {
  std::string keyword;
  for (const char c : routine_type) keyword += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The keyword becomes part of the SQL text below, so anything but these two words is refused
  // before a statement is built. Upper-casing first lets "function" and "Function" through.
  if (keyword != "FUNCTION" && keyword != "PROCEDURE") {
    throw AppError(AppErrorKind::VALID_001,
                   fmt::format("Unknown routine type '{}' (use function or procedure)", routine_type));
  }
  QueryResult rows;
  try {
    rows = fetch("SHOW CREATE " + keyword + " " + qualified(named_or_current(schema), name), {});
  } catch (const MyClientFailure& failure) {
    // The server's own not-found code gets the same error as an answer without enough columns
    // below; other failures are reported as a failed DDL read.
    if (failure.code() == 1305) {  // no such routine
      throw routine_not_found_error(routine_type, name);
    }
    throw my_catalogue_error(AppErrorKind::SCHEMA_008, kGetRoutineDdlFailed, failure);
  }
  // (Name, sql_mode, Create ...): null when the user may not read the body.
  if (rows.rows.empty() || rows.rows.cell_count(0) < 3) {
    throw routine_not_found_error(routine_type, name);
  }
  const std::optional<std::string> ddl = my_text_at(rows, 0, 2);
  // The routine exists at this point, so a null text gets its own message about privileges instead
  // of the not-found error.
  if (!ddl) {
    throw AppError(
        AppErrorKind::SCHEMA_008,
        fmt::format("The definition of {} '{}' is hidden: the user needs the SHOW ROUTINE privilege or to "
                    "own it",
                    routine_type, name));
  }
  return *ddl;
}

}  // namespace quillmere
