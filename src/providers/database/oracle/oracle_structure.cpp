/*
 * Builds a table's structure from dictionary queries that share one pair of binds, the resolved
 * owner and object name. The constraint and index column names are gathered first, because the
 * flags of each column are looked up in them. Indexes, foreign keys and checks can span several
 * rows, so they pass through FirstSeen, which folds the rows of one name into one item and keeps
 * the order of the query. The finished lists are moved into the structure at the end, next to the
 * properties, which resolve the name once more.
 */
#include "providers/database/oracle/oracle_structure.h"

#include <algorithm>
#include <map>
#include <vector>

#include "providers/database/oracle/oracle_schema_listing.h"
#include "support/error/app_error.h"
#include "support/error/resource_errors.h"

namespace quillmere {

namespace {

// The LEFT JOIN keeps a constraint that has no column row; its column_name is then null. A
// constraint over two columns comes back as two rows, ordered by position.
constexpr char kConstraintsSql[] =
    "SELECT c.constraint_type, c.constraint_name, cc.column_name, c.search_condition_vc FROM all_constraints "
    "c "
    "LEFT JOIN all_cons_columns cc ON cc.owner = c.owner AND cc.constraint_name = c.constraint_name WHERE "
    "c.owner = :1 AND c.table_name = :2 AND c.constraint_type IN ('P', 'R', 'U', 'C') ORDER BY "
    "c.constraint_type, c.constraint_name, cc.position";
// Left unordered, since the names only serve a membership test.
constexpr char kIndexedColumnsSql[] =
    "SELECT column_name FROM all_ind_columns WHERE table_owner = :1 AND table_name = :2";
constexpr char kColumnsSql[] =
    "SELECT column_name, data_type, nullable, data_default, column_id FROM all_tab_columns WHERE owner = :1 "
    "AND "
    "table_name = :2 ORDER BY column_id";
constexpr char kPrimaryKeyIndexSql[] =
    "SELECT index_name FROM all_constraints WHERE owner = :1 AND table_name = :2 AND constraint_type = 'P' "
    "AND "
    "index_name IS NOT NULL";
// Ordering by column_position makes the rows of one index arrive in key order, the order in which
// its columns are appended.
constexpr char kIndexesSql[] =
    "SELECT i.index_name, i.uniqueness, i.index_type, ic.column_name FROM all_indexes i JOIN all_ind_columns "
    "ic "
    "ON ic.index_owner = i.owner AND ic.index_name = i.index_name WHERE i.table_owner = :1 AND i.table_name "
    "= :2 "
    "ORDER BY i.index_name, ic.column_position";
// Matching the positions pairs the columns: a key (a, b) referencing (x, y) gives the rows a-x and
// b-y, where a join on the constraint names alone would give four. The joins are inner, so a key
// whose referenced constraint is not visible in all_constraints gives no row.
constexpr char kForeignKeysSql[] =
    "SELECT c.constraint_name, cc.column_name, rc.table_name, rcc.column_name, c.delete_rule, rc.owner FROM "
    "all_constraints c JOIN all_cons_columns cc ON cc.owner = c.owner AND cc.constraint_name = "
    "c.constraint_name "
    "JOIN all_constraints rc ON rc.owner = c.r_owner AND rc.constraint_name = c.r_constraint_name JOIN "
    "all_cons_columns rcc ON rcc.owner = rc.owner AND rcc.constraint_name = rc.constraint_name AND "
    "rcc.position "
    "= cc.position WHERE c.owner = :1 AND c.table_name = :2 AND c.constraint_type = 'R' ORDER BY "
    "c.constraint_name, cc.position";
// Filters on the owner of the table, not of the trigger, so a trigger kept in another schema is
// found too.
constexpr char kTriggersSql[] =
    "SELECT trigger_name, triggering_event, trigger_type, status FROM all_triggers WHERE table_owner = :1 "
    "AND "
    "table_name = :2";

// Stands for an empty delete rule, and for every update rule, as Oracle has no ON UPDATE action.
constexpr char kNoAction[] = "NO ACTION";

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Items keyed by name in the order their names were first seen.
template <class T>
class FirstSeen {
 public:
  // The item of `name`, made by `make` when the name is new.
  template <class Make>
  T& at(const std::string& name, Make make) {
    // The stored position is the size before the push, which is where the new item lands. For the
    // names A, B, A the positions are 0 and 1, and the third call finds 0 and adds nothing.
    auto [it, added] = index_.try_emplace(name, items_.size());
    if (added) items_.push_back(make());
    // The reference holds only until the next new name, whose push may reallocate the vector;
    // callers use it within one row.
    return items_[it->second];
  }
  bool has(const std::string& name) const { return index_.count(name) > 0; }
  // Call it last: the items move out while the index keeps their old positions.
  std::vector<T> take() { return std::move(items_); }

 private:
  std::map<std::string, std::size_t> index_;
  std::vector<T> items_;
};

// Column names by constraint type (P, R, U). A name repeats when the column belongs to several
// constraints of one type, which does no harm to a membership test.
struct KeyColumns {
  std::vector<std::string> primary;
  std::vector<std::string> foreign;
  std::vector<std::string> unique;
};

// The referenced table as the other catalogue records name it: OWNER.TABLE for another owner's.
std::string referenced_table(const std::string& table, const std::string& referenced_owner,
                             const std::string& owner) {
  // With owner APP, a table CITY of APP stays CITY, and one of OPS becomes OPS.CITY.
  if (referenced_owner.empty() || referenced_owner == owner) return table;
  return referenced_owner + "." + table;
}

}  // namespace

RelationalStructure oracle_table_structure(const OracleCatalogQuery& query, const std::string& table) {
  const OracleObjectName object = resolve_oracle_object_name(query, table);
  const ParamList binds = {TypedParam{object.owner}, TypedParam{object.name}};
  RelationalStructure structure;

  KeyColumns keys;
  FirstSeen<CheckConstraintInfo> checks;
  const ResultRows constraints = query(kConstraintsSql, binds);
  for (std::size_t row = 0; row < constraints.size(); ++row) {
    const std::string type = oracle_cell_text(constraints, row, 0);
    if (type == "C") {
      const std::string name = oracle_cell_text(constraints, row, 1);
      // A check over two columns has two rows with the same condition, so the first is enough.
      // Checks are handled before the column is read, so one without a column row is kept as well.
      if (checks.has(name)) continue;
      checks.at(name, [&] { return CheckConstraintInfo{name, oracle_cell_text(constraints, row, 3), {}}; });
      continue;
    }
    const std::string column = oracle_cell_text(constraints, row, 2);
    // Empty when the LEFT JOIN found no column for the constraint.
    if (column.empty()) continue;
    if (type == "P") keys.primary.push_back(column);
    if (type == "R") keys.foreign.push_back(column);
    if (type == "U") keys.unique.push_back(column);
  }

  std::vector<std::string> indexed;
  // Any position in any index counts, so the second column of a composite index is marked as
  // indexed too.
  const ResultRows indexed_rows = query(kIndexedColumnsSql, binds);
  for (std::size_t row = 0; row < indexed_rows.size(); ++row)
    indexed.push_back(oracle_cell_text(indexed_rows, row, 0));

  const ResultRows columns = query(kColumnsSql, binds);
  // Only this result can tell that the object is missing: a table without constraints or indexes
  // also leaves the two earlier ones empty.
  if (columns.empty()) throw table_not_found_error(table);
  for (std::size_t row = 0; row < columns.size(); ++row) {
    ColumnInfo column;
    column.name = oracle_cell_text(columns, row, 0);
    column.data_type = oracle_cell_text(columns, row, 1);
    column.nullable = oracle_cell_text(columns, row, 2) == "Y";
    column.default_value = oracle_cell_default(columns, row, 3);
    // A missing id becomes 0, which lies outside Oracle's own numbering from 1.
    column.ordinal_position = static_cast<std::int32_t>(oracle_cell_i64(columns, row, 4).value_or(0));
    column.is_primary_key = contains(keys.primary, column.name);
    column.is_unique = contains(keys.unique, column.name);
    column.is_indexed = contains(indexed, column.name);
    column.is_foreign_key = contains(keys.foreign, column.name);
    structure.columns.push_back(std::move(column));
  }

  std::vector<std::string> primary_indexes;
  // The index is asked for by its own name because it may differ from the constraint's name.
  const ResultRows primary_rows = query(kPrimaryKeyIndexSql, binds);
  for (std::size_t row = 0; row < primary_rows.size(); ++row) {
    primary_indexes.push_back(oracle_cell_text(primary_rows, row, 0));
  }

  FirstSeen<IndexInfo> indexes;
  const ResultRows index_rows = query(kIndexesSql, binds);
  for (std::size_t row = 0; row < index_rows.size(); ++row) {
    const std::string name = oracle_cell_text(index_rows, row, 0);
    // The first row of an index sets its properties; later rows of the same name skip the lambda
    // and only add their column.
    IndexInfo& index = indexes.at(name, [&] {
      IndexInfo made;
      made.name = name;
      made.is_unique = oracle_cell_text(index_rows, row, 1) == "UNIQUE";
      made.is_primary = contains(primary_indexes, name);
      made.index_type = oracle_cell_text(index_rows, row, 2);
      made.plainly_inlineable = true;
      return made;
    });
    std::string column = oracle_cell_text(index_rows, row, 3);
    if (!column.empty()) index.columns.push_back(std::move(column));
  }

  FirstSeen<ForeignKeyInfo> foreign_keys;
  const ResultRows foreign_rows = query(kForeignKeysSql, binds);
  for (std::size_t row = 0; row < foreign_rows.size(); ++row) {
    const std::string name = oracle_cell_text(foreign_rows, row, 0);
    // As with the indexes, the first row sets the referenced table and the rules, and each further
    // row adds one column pair.
    ForeignKeyInfo& key = foreign_keys.at(name, [&] {
      ForeignKeyInfo made;
      made.name = name;
      made.referenced_table = referenced_table(oracle_cell_text(foreign_rows, row, 2),
                                               oracle_cell_text(foreign_rows, row, 5), object.owner);
      const std::string delete_rule = oracle_cell_text(foreign_rows, row, 4);
      made.on_delete = delete_rule.empty() ? kNoAction : delete_rule;
      made.on_update = kNoAction;
      return made;
    });
    std::string column = oracle_cell_text(foreign_rows, row, 1);
    if (!column.empty()) key.columns.push_back(std::move(column));
    // Both columns come from the same row, so with both cells filled, entry n of one list refers
    // to entry n of the other.
    std::string referenced = oracle_cell_text(foreign_rows, row, 3);
    if (!referenced.empty()) key.referenced_columns.push_back(std::move(referenced));
  }

  const ResultRows trigger_rows = query(kTriggersSql, binds);
  for (std::size_t row = 0; row < trigger_rows.size(); ++row) {
    TriggerInfo trigger;
    trigger.name = oracle_cell_text(trigger_rows, row, 0);
    trigger.event = oracle_cell_text(trigger_rows, row, 1);
    // The dictionary's trigger_type is passed on as it stands, such as BEFORE EACH ROW, so it
    // tells the level as well as the moment.
    trigger.timing = oracle_cell_text(trigger_rows, row, 2);
    trigger.enabled = oracle_cell_text(trigger_rows, row, 3) == "ENABLED";
    structure.triggers.push_back(std::move(trigger));
  }

  structure.table_properties = oracle_table_properties(query, table);
  structure.indexes = indexes.take();
  structure.foreign_keys = foreign_keys.take();
  structure.check_constraints = checks.take();
  structure.is_editable = true;
  return structure;
}

TableProperties oracle_table_properties(const OracleCatalogQuery& query, const std::string& table) {
  const OracleObjectName object = resolve_oracle_object_name(query, table);
  TableProperties properties;
  properties.owner = object.owner;
  // Only the estimate is inside the try, so a failed name resolution still reaches the caller. An
  // exception other than AppError passes through as well.
  try {
    properties.row_count = estimate_oracle_table_row_count(query, object.owner, object.name);
  } catch (const AppError&) {
    // The estimate is a nicety: a table without it still has its properties.
  }
  return properties;
}

}  // namespace quillmere
