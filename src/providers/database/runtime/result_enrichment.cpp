#include "providers/database/runtime/result_enrichment.h"

#include <algorithm>

#include "support/sql/single_table_select.h"

namespace quillmere {

namespace {

// One statement, a plain SELECT of a bare * from one plain table.
bool is_select_star_of_one_table(const std::string& sql, SqlDialect dialect) {
  const std::optional<ParsedSelect> select = parse_single_table_select(sql, dialect);
  return select && select->projection.size() == 1 &&
         select->projection.front().kind == SelectItemKind::Wildcard &&
         select->from.kind == FromItemKind::Table;
}

// Whether the server says where the table's columns are (a provider that knows sets it on
// every descriptor) and `column`, which says where it comes from, is not the described column of
// its name: a column of another table, or another column of this one under that name.
bool from_elsewhere(const ResultColumn& column, const DescriptorMap& descriptors) {
  if (!column.origin) return false;
  const bool located = std::any_of(descriptors.begin(), descriptors.end(),
                                   [](const auto& entry) { return entry.second->column.origin.has_value(); });
  if (!located) return false;
  const auto it = descriptors.find(column.name);
  return it == descriptors.end() || !column.origin->is(*it->second->column.origin);
}

// Whether a column of the key is not among the result's columns of the table itself.
bool key_columns_missing(const std::vector<ResultColumn>& columns, const PrimaryKeySet& primary_key) {
  return std::any_of(primary_key.begin(), primary_key.end(), [&](const std::string& name) {
    return std::none_of(columns.begin(), columns.end(),
                        [&](const ResultColumn& column) { return !column.detached && column.name == name; });
  });
}

}  // namespace

bool enrich_result_columns(std::vector<ResultColumn>& columns, const DescriptorMap& descriptors,
                           const PrimaryKeySet* primary_key) {
  for (ResultColumn& column : columns) {
    if (column.detached || !from_elsewhere(column, descriptors)) continue;
    column.detached = true;
    column.editability = Editability::Readonly;
  }
  if (!descriptors.empty()) {
    for (ResultColumn& column : columns) {
      if (column.detached) continue;
      auto it = descriptors.find(column.name);
      if (it == descriptors.end()) continue;
      const ResultColumn& described = it->second->column;
      column.editability = described.editability;
      if (it->second->editability_only) continue;
      column.native_type_name = described.native_type_name;
      column.type_structure = described.type_structure;
      column.enum_values = described.enum_values;
    }
  }
  if (!primary_key) return false;
  // A save names its row by the whole key: without every key column among the table's own
  // columns of the result (no key, as of a view; a read that leaves one out), no value of it can be
  // saved, and part of a key would name more than one row.
  const bool keyed = !primary_key->empty() && !key_columns_missing(columns, *primary_key);
  if (!keyed) {
    for (ResultColumn& column : columns) column.editability = Editability::Readonly;
  }
  bool changed = false;
  for (ResultColumn& column : columns) {
    // A detached value is no column of the table, so it names none of the table's rows.
    const bool is_key = keyed && !column.detached && primary_key->count(column.name) != 0;
    changed = changed || column.primary_key != is_key;
    column.primary_key = is_key;
  }
  return changed;
}

bool pk_columns_missing(const std::vector<ResultColumn>& columns, const PrimaryKeySet& primary_key) {
  if (columns.empty()) return false;
  return std::any_of(primary_key.begin(), primary_key.end(), [&](const std::string& name) {
    return std::none_of(columns.begin(), columns.end(),
                        [&](const ResultColumn& column) { return column.name == name; });
  });
}

ResolvedSourceTable resolve_result_source_table(TableMetadata metadata,
                                                const std::vector<ResultColumn>& columns,
                                                const std::string& sql, SqlDialect dialect,
                                                ColumnRegistry& registry, const std::string& connection_id,
                                                const TableContext& context) {
  if (!metadata.primary_key || !pk_columns_missing(columns, *metadata.primary_key) ||
      dialect == SqlDialect::None || !is_select_star_of_one_table(sql, dialect)) {
    return {std::move(metadata), {}};
  }
  ColumnMetadataResult reloaded =
      column_registry_get_or_load(registry, connection_id, context, /*refresh=*/true);
  if (reloaded.metadata.primary_key && pk_columns_missing(columns, *reloaded.metadata.primary_key)) {
    reloaded.metadata.primary_key = nullptr;
  }
  return {std::move(reloaded.metadata), std::move(reloaded.timings)};
}

}  // namespace quillmere
