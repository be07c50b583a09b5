#pragma once

#include <string>
#include <vector>

#include "domain/database/result_column.h"
#include "providers/database/runtime/column_registry.h"
#include "support/sql/sql_style.h"

namespace quillmere {

// Completes a one-table result's columns from the table's metadata: editability, native type,
// type structure and enum values from the descriptor of the same name (exact match; only the
// editability when the descriptor says so), and the primaryKey flags from the key set when one
// is given. A column the server places in another column than the descriptor of its name (see
// ResultColumn::origin) is detached. A detached column keeps its own marks and is never a key. With a
// key set that is empty, or not wholly among the columns that are not detached, no column is
// editable or a key: no row could be named for a save. Answers whether any primaryKey flag changed.
bool enrich_result_columns(std::vector<ResultColumn>& columns, const DescriptorMap& descriptors,
                           const PrimaryKeySet* primary_key);

// Some name of the key set is not the name of any result column (false for a result without
// columns).
bool pk_columns_missing(const std::vector<ResultColumn>& columns, const PrimaryKeySet& primary_key);

struct ResolvedSourceTable {
  TableMetadata metadata;
  std::vector<ColumnMetadataTiming> timings;
};

// The metadata to enrich a result with. A plain SELECT * over one table whose result lacks a
// cached key column means the cached key is stale: the metadata is reloaded bypassing the cache,
// and a fresh key that still does not fit the result is dropped. Otherwise `metadata` unchanged.
// `dialect` None: the provider has no SQL, nothing is reloaded.
ResolvedSourceTable resolve_result_source_table(TableMetadata metadata,
                                                const std::vector<ResultColumn>& columns,
                                                const std::string& sql, SqlDialect dialect,
                                                ColumnRegistry& registry, const std::string& connection_id,
                                                const TableContext& context);

}  // namespace quillmere
