// The SQL Server provider's table structure: nine catalogue statements and a row count in two
// round trips on one connection, the transaction's while one is open.
#include <fmt/format.h>

#include "domain/database/describe_columns.h"
#include "domain/database/structure_log_labels.h"
#include "domain/database/table_properties.h"
#include "domain/database/table_structure.h"
#include "morvath/wire/error.h"
#include "providers/database/mssql/mssql_catalog_query_internal.h"
#include "providers/database/mssql/mssql_connection_internal.h"
#include "providers/database/mssql/sql_server_provider.h"
#include "support/sql/quoting.h"

namespace quillmere {

namespace {

using morvath::TdsRow;
using morvath::TdsValueKind;

// Template for the key-column statements: the one placeholder takes the constraint type, while @P1
// is the schema and @P2 the table. The join compares the schema as well as the constraint name,
// because the same constraint name may exist in another schema.
constexpr std::string_view kKeyColumns =
    "SELECT kcu.COLUMN_NAME FROM INFORMATION_SCHEMA.TABLE_CONSTRAINTS tc JOIN "
    "INFORMATION_SCHEMA.KEY_COLUMN_USAGE "
    "kcu ON tc.CONSTRAINT_NAME = kcu.CONSTRAINT_NAME AND tc.TABLE_SCHEMA = kcu.TABLE_SCHEMA WHERE "
    "tc.CONSTRAINT_TYPE = '{}' AND tc.TABLE_NAME = @P2 AND tc.TABLE_SCHEMA = @P1;";
// Six statements whose results become sets 3 to 8: indexed column names, columns, indexes, foreign
// keys, triggers and check constraints. The readers below address both the sets and their cells by
// position, so a statement or a selected column that is moved, added or removed here needs the
// matching index changed there.
constexpr std::string_view kRest =
    "SELECT col.name FROM sys.indexes i JOIN sys.index_columns ic ON i.object_id = ic.object_id AND "
    "i.index_id = "
    "ic.index_id JOIN sys.columns col ON ic.object_id = col.object_id AND ic.column_id = col.column_id JOIN "
    "sys.objects o ON i.object_id = o.object_id JOIN sys.schemas s ON o.schema_id = s.schema_id WHERE o.name "
    "= "
    "@P2 AND s.name = @P1;\n"
    "SELECT c.COLUMN_NAME, c.DATA_TYPE, c.IS_NULLABLE, c.COLUMN_DEFAULT, c.ORDINAL_POSITION, "
    "c.CHARACTER_MAXIMUM_LENGTH, c.NUMERIC_PRECISION, c.NUMERIC_SCALE, c.COLLATION_NAME FROM "
    "INFORMATION_SCHEMA.COLUMNS c WHERE c.TABLE_NAME = @P2 AND c.TABLE_SCHEMA = @P1 ORDER BY "
    "c.ORDINAL_POSITION;\n"
    "SELECT i.name, i.is_unique, i.is_primary_key, i.type_desc, col.name, ic.key_ordinal FROM sys.indexes i "
    "JOIN "
    "sys.index_columns ic ON i.object_id = ic.object_id AND i.index_id = ic.index_id JOIN sys.columns col ON "
    "ic.object_id = col.object_id AND ic.column_id = col.column_id JOIN sys.objects o ON i.object_id = "
    "o.object_id JOIN sys.schemas s ON o.schema_id = s.schema_id WHERE o.name = @P2 AND s.name = @P1 AND "
    "i.name "
    "IS NOT NULL ORDER BY i.name, ic.key_ordinal;\n"
    "SELECT fk.name, cpa.name AS src_col, rt.name AS ref_table, cref.name AS ref_col, "
    "fk.delete_referential_action_desc, fk.update_referential_action_desc, fkc.constraint_column_id, "
    "SCHEMA_NAME(rt.schema_id) AS ref_schema FROM sys.foreign_keys fk JOIN sys.foreign_key_columns fkc ON "
    "fk.object_id = fkc.constraint_object_id JOIN sys.objects pt ON fk.parent_object_id = pt.object_id JOIN "
    "sys.schemas s ON pt.schema_id = s.schema_id JOIN sys.columns cpa ON fkc.parent_object_id = "
    "cpa.object_id "
    "AND fkc.parent_column_id = cpa.column_id JOIN sys.objects rt ON fk.referenced_object_id = rt.object_id "
    "JOIN sys.columns cref ON fkc.referenced_object_id = cref.object_id AND fkc.referenced_column_id = "
    "cref.column_id WHERE pt.name = @P2 AND s.name = @P1 ORDER BY fk.name, fkc.constraint_column_id;\n"
    "SELECT tr.name, tr.is_disabled, OBJECT_DEFINITION(tr.object_id) FROM sys.triggers tr JOIN sys.objects o "
    "ON "
    "tr.parent_id = o.object_id JOIN sys.schemas s ON o.schema_id = s.schema_id WHERE o.name = @P2 AND "
    "s.name = "
    "@P1;\n"
    "SELECT cc.name, cc.definition FROM sys.check_constraints cc JOIN sys.objects o ON cc.parent_object_id = "
    "o.object_id JOIN sys.schemas s ON o.schema_id = s.schema_id WHERE o.name = @P2 AND s.name = @P1;";
// Index id 0 is the heap and 1 the clustered index, and a table has one or the other, so its rows
// are counted once; other indexes would count them again. The sum joins the partitions of a
// partitioned table.
constexpr std::string_view kRowCount =
    "SELECT SUM(p.row_count) FROM sys.dm_db_partition_stats p JOIN sys.objects o ON p.object_id = "
    "o.object_id "
    "JOIN sys.schemas s ON o.schema_id = s.schema_id WHERE o.name = @P2 AND s.name = @P1 AND p.index_id IN "
    "(0, 1)";
// Three key statements plus the six of kRest. It must change together with the batch, or
// get_table_structure refuses each answer.
constexpr std::size_t kSets = 9;

// Reads cells of one result set, naming the set in the error of a cell of an unexpected kind.
struct SetReader {
  // Held as a pointer, not a copy. The callers here pass string literals, which outlive the
  // reader.
  const char* label;

  // Being noreturn lets integer() end in a call to this without a return statement after it.
  [[noreturn]] void fail(std::size_t index, const std::string& why) const {
    throw AppError(AppErrorKind::QUERY_001,
                   fmt::format("table structure: {} column {} could not be decoded: {}", label, index, why));
  }
  // The bound is checked before the access, so a row shorter than expected becomes a QUERY_001
  // error naming the set and the column instead of a read past the end.
  const morvath::TdsValue& cell(const TdsRow& row, std::size_t index) const {
    if (index >= row.cells().size()) fail(index, fmt::format("row has no data for column index {}", index));
    return row.cells()[index];
  }
  // Null is a valid answer and stays apart from an empty string; a cell of a kind other than
  // String throws.
  std::optional<std::string> optional_text(const TdsRow& row, std::size_t index) const {
    const auto& v = cell(row, index);
    if (v.is_null()) return std::nullopt;
    if (v.kind() != TdsValueKind::String) fail(index, "cannot interpret the cell as a String value");
    return std::get<std::string>(v.data());
  }
  // Folds null into an empty string, which indexes_of and mssql_foreign_keys use to skip rows
  // without a name.
  std::string text(const TdsRow& row, std::size_t index) const {
    return optional_text(row, index).value_or("");
  }
  // Null is ruled out first, so an empty answer from the conversion is taken as a cell of the
  // wrong kind and throws rather than passing for a null.
  std::optional<std::int64_t> integer(const TdsRow& row, std::size_t index) const {
    if (cell(row, index).is_null()) return std::nullopt;
    if (auto v = mssql_optional_integer(row, index)) return v;
    fail(index, "cannot interpret the cell as an integer value");
  }
  // Null counts as false, so a trigger whose is_disabled cell is null is listed as enabled.
  bool flag(const TdsRow& row, std::size_t index) const {
    const auto& v = cell(row, index);
    if (v.is_null()) return false;
    if (v.kind() != TdsValueKind::Bit) fail(index, "cannot interpret the cell as a bool value");
    return std::get<bool>(v.data());
  }
};

// Collects the first cell of each row. The set folds repeats: a column that belongs to two indexes
// arrives in two rows and is kept once.
std::set<std::string> name_set(const std::vector<TdsRow>& rows, const char* label) {
  std::set<std::string> names;
  for (const auto& row : rows) names.insert(SetReader{label}.text(row, 0));
  return names;
}

// The catalogue's _desc columns join words with underscores, while the SQL clause uses spaces.
// CASCADE needs no change and falls through; an empty rule, which is also what a null cell gives,
// reads as NO ACTION.
std::string fk_rule_text(const std::string& rule) {
  if (rule.empty() || rule == "NO_ACTION") return "NO ACTION";
  if (rule == "SET_NULL") return "SET NULL";
  if (rule == "SET_DEFAULT") return "SET DEFAULT";
  return rule;
}

// The query returns one row per column of an index, and rows with the same name are folded into
// one entry. The flags and type come from the first row of the name. Rows (ix_a, x), (ix_a, y),
// (ix_b, x) give two entries, ix_a with columns x and y and ix_b with x.
std::vector<IndexInfo> indexes_of(const std::vector<TdsRow>& rows) {
  const SetReader r{"indexes"};
  std::vector<IndexInfo> out;
  for (const auto& row : rows) {
    const std::string name = r.text(row, 0);
    if (name.empty()) continue;
    const bool is_unique = r.flag(row, 1), is_primary = r.flag(row, 2);
    const std::string type = r.text(row, 3), column = r.text(row, 4);
    auto it = std::find_if(out.begin(), out.end(), [&](const IndexInfo& i) { return i.name == name; });
    if (it == out.end()) {
      // The insertion may move the vector's storage, so the iterator it returns replaces the old
      // one before the column is appended through it.
      it = out.insert(out.end(), IndexInfo{.name = name,
                                           .is_unique = is_unique,
                                           .is_primary = is_primary,
                                           .index_type = type,
                                           .plainly_inlineable = true});
    }
    if (!column.empty()) it->columns.push_back(column);
  }
  return out;
}

// The catalogue tells whether a trigger is disabled, so the flag is inverted for enabled.
// OBJECT_DEFINITION answers null for an encrypted trigger, which leaves the definition empty.
std::vector<TriggerInfo> triggers_of(const std::vector<TdsRow>& rows) {
  const SetReader r{"triggers"};
  std::vector<TriggerInfo> out;
  for (const auto& row : rows) {
    out.push_back(
        TriggerInfo{.name = r.text(row, 0), .definition = r.text(row, 2), .enabled = !r.flag(row, 1)});
  }
  return out;
}

// Each row is a whole constraint, so nothing is grouped; a null definition becomes an empty
// expression.
std::vector<CheckConstraintInfo> checks_of(const std::vector<TdsRow>& rows) {
  const SetReader r{"check constraints"};
  std::vector<CheckConstraintInfo> out;
  for (const auto& row : rows)
    out.push_back(CheckConstraintInfo{.name = r.text(row, 0), .expression = r.text(row, 1)});
  return out;
}

// Builds the columns from their own rows and sets the key flags by looking each name up in sets 0
// to 3, so all of those must be present. A flag says that the column takes part in such a
// constraint or index, alone or with others.
std::vector<ColumnInfo> columns_of(const std::vector<TdsRow>& rows,
                                   const std::vector<std::vector<TdsRow>>& sets) {
  const auto primary = name_set(sets[0], "primary-key columns");
  const auto foreign = name_set(sets[1], "foreign-key columns");
  const auto unique = name_set(sets[2], "unique columns");
  const auto indexed = name_set(sets[3], "indexed columns");
  const SetReader r{"columns"};
  std::vector<ColumnInfo> out;
  for (const auto& row : rows) {
    ColumnInfo c;
    c.name = r.text(row, 0);
    // Length, precision and scale are passed on as optionals because the catalogue leaves those
    // that do not apply null: an int column has no character length, a varchar column no
    // precision.
    c.data_type =
        mssql_column_type_text(r.text(row, 1), r.integer(row, 5), r.integer(row, 6), r.integer(row, 7));
    // INFORMATION_SCHEMA answers with the words YES and NO, not with a bit; anything but YES
    // counts as not nullable.
    c.nullable = r.text(row, 2) == "YES";
    // Kept optional so that a column without a default differs from one whose default text is
    // empty.
    c.default_value = r.optional_text(row, 3);
    c.ordinal_position = static_cast<std::int32_t>(r.integer(row, 4).value_or(0));
    c.collation = r.optional_text(row, 8);
    c.is_primary_key = primary.contains(c.name);
    c.is_unique = unique.contains(c.name);
    c.is_indexed = indexed.contains(c.name);
    c.is_foreign_key = foreign.contains(c.name);
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

// Puts primary, foreign and unique key columns first, as sets 0, 1 and 2, in the order columns_of
// reads them. Only the template goes through the formatter; kRest is appended as it stands.
std::string mssql_structure_batch() {
  return fmt::format(fmt::runtime(kKeyColumns), "PRIMARY KEY") + "\n" +
         fmt::format(fmt::runtime(kKeyColumns), "FOREIGN KEY") + "\n" +
         fmt::format(fmt::runtime(kKeyColumns), "UNIQUE") + "\n" + std::string(kRest);
}

// Folds one row per column pair into one entry per constraint. Both column lists grow together, so
// equal positions belong together, and the query's order by constraint_column_id keeps the pairs
// in sequence. Rows a to x and b to y of one key give columns {a, b} and referenced columns {x,
// y}. Grouping by name alone is enough because the query is limited to one schema.
std::vector<ForeignKeyInfo> mssql_foreign_keys(const std::vector<TdsRow>& rows) {
  const SetReader r{"foreign keys"};
  std::vector<ForeignKeyInfo> out;
  for (const auto& row : rows) {
    const std::string name = r.text(row, 0);
    if (name.empty()) continue;
    auto it = std::find_if(out.begin(), out.end(), [&](const ForeignKeyInfo& k) { return k.name == name; });
    if (it == out.end()) {
      std::string ref_schema = r.text(row, 7);
      it = out.insert(out.end(), ForeignKeyInfo{.name = name,
                                                .referenced_table = r.text(row, 2),
                                                .on_delete = fk_rule_text(r.text(row, 4)),
                                                .on_update = fk_rule_text(r.text(row, 5))});
      // The referenced schema stays unset, rather than empty, when the server gives no name for
      // it.
      if (!ref_schema.empty()) it->referenced_schema = std::move(ref_schema);
    }
    it->columns.push_back(r.text(row, 1));
    it->referenced_columns.push_back(r.text(row, 3));
  }
  return out;
}

// The first argument is the database, not used: the batch runs in the connection's database and
// the schema comes from the name.
TableStructure SqlServerProvider::get_table_structure(const std::optional<std::string>&,
                                                      const std::string& table_arg) {
  const auto [schema, table] = split_qualified_name(table_arg);
  // The order binds the schema to @P1 and the table to @P2, as the statements expect. The same
  // pair serves the batch and the row count.
  const std::vector<morvath::TdsValue> params = {morvath::TdsValue::string(schema),
                                                 morvath::TdsValue::string(table)};
  const std::string batch = mssql_structure_batch();
  MssqlBatchResult sets;
  std::optional<std::int64_t> row_count;
  // Captures locals by reference, so it may run only while this function is still on the stack.
  // The structure batch comes first and its errors leave the call; only the count that follows has
  // a handler.
  const MssqlCall call = [&](MssqlConnection& conn) -> boost::asio::awaitable<void> {
    sets = co_await mssql_run_query_with_params(conn, batch, params);
    // Cleared so that, should the call run again, a count from an earlier run is not paired with
    // newer sets.
    row_count.reset();
    try {
      MssqlBatchResult counted = co_await mssql_run_query_with_params(conn, kRowCount, params);
      // Both checks are needed before the first row is indexed: there may be no set, or a set
      // without rows.
      if (!counted.empty() && !counted.front().empty())
        row_count = mssql_optional_integer(counted.front()[0], 0);
    } catch (const morvath::TdsClientError& e) {
      // A count the server refuses leaves the structure without one; a dead connection fails it.
      if (mssql_error_breaks_connection(conn, e)) throw;
    }
  };
  // A named local because its c_str() is passed on as a bare pointer and has to stay valid
  // throughout the read.
  const std::string prefix = fmt::format("table structure failed for {}.{}: ", schema, table);
  mssql_catalog_read(*transaction_, current_pool(), call, {AppErrorKind::QUERY_001, prefix.c_str()});
  // The code below picks sets by fixed position, so a different number is refused before an index
  // can go out of range or hit the wrong set.
  if (sets.size() != kSets) {
    throw AppError(AppErrorKind::QUERY_001,
                   fmt::format("table structure: expected {} result sets, got {}", kSets, sets.size()));
  }
  RelationalStructure s;
  // The column rows are set 4; the whole list goes along for the key names in sets 0 to 3.
  s.columns = columns_of(sets[4], sets);
  // A missing or hidden table is not shown as an empty, editable one.
  if (s.columns.empty()) {
    throw AppError(
        AppErrorKind::RES_001,
        fmt::format("table structure: no visible relation {}.{} (absent or not granted)", schema, table));
  }
  // Sets 5 to 8 follow the order of the last four statements in kRest.
  s.indexes = indexes_of(sets[5]);
  s.foreign_keys = mssql_foreign_keys(sets[6]);
  s.triggers = triggers_of(sets[7]);
  s.check_constraints = checks_of(sets[8]);
  // The schema name stands as the owner, and the count stays empty when the server refused it.
  s.table_properties = TableProperties{.owner = schema, .row_count = row_count};
  s.is_editable = true;
  return TableStructure{.data = std::move(s)};
}

StructureLogLabels SqlServerProvider::structure_log_labels(const std::string&,
                                                           const std::string& table) const {
  const auto [schema, name] = split_qualified_name(table);
  // Schema and name are quoted separately, after the split, so a dot inside the label is the
  // separator between two quoted parts. The table info label keeps the name as it was given.
  return StructureLogLabels{.structure = fmt::format("-- STRUCTURE: {}.{} (catalog batch)",
                                                     quote_identifier(SqlStyle::SqlServer, schema),
                                                     quote_identifier(SqlStyle::SqlServer, name)),
                            .table_info = "-- TABLE INFO: " + table};
}

// The row count is left out when the server does not give it.
std::optional<TableProperties> SqlServerProvider::get_table_properties(const std::optional<std::string>&,
                                                                       const std::string& table_name) {
  const auto [schema, table] = split_qualified_name(table_name);
  std::optional<std::int64_t> row_count;
  try {
    // Only an AppError is absorbed here, leaving the count empty while the owner is still
    // returned; other exceptions reach the caller.
    row_count = estimate_table_row_count(schema, table);
  } catch (const AppError&) {
  }
  return TableProperties{.owner = schema, .row_count = row_count};
}

}  // namespace quillmere
