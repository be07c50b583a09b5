#pragma once

#include <optional>
#include <string>
#include <vector>

#include "domain/database/table_structure.h"
#include "providers/database/postgres/pg_catalog_query.h"
#include "providers/database/postgres/pg_pool.h"

namespace quillmere {

struct PgRelationKind {
  std::string kind;  // pg_class.relkind: "r", "p", "v", "m", "f", ...
  std::optional<std::string> view_definition;
};

// The relation's kind and a view's definition; none when no relation has that schema and name.
// Throws QUERY_001 "Failed to fetch relation kind: {}".
std::optional<PgRelationKind> pg_relation_kind(PgPool& pool, const std::string& schema,
                                               const std::string& name);

// RES_001 for a relation that does not exist.
AppError pg_missing_relation_error(const std::string& schema, const std::string& name);

// Row mappings of the structure statements; unreadable values take their defaults.
ColumnInfo pg_structure_column(const PgCatalogRow& row);
IndexInfo pg_structure_index(const PgCatalogRow& row);
ForeignKeyInfo pg_structure_foreign_key(const PgCatalogRow& row);
TriggerInfo pg_structure_trigger(const PgCatalogRow& row);
CheckConstraintInfo pg_structure_check(const PgCatalogRow& row);
TableProperties pg_table_properties_row(const PgCatalogRow& row);

// "( START WITH 100 INCREMENT BY 5 )": the identity sequence's options that differ from the
// server's defaults; none when all are defaults or any is unreadable.
std::optional<std::string> pg_identity_options(const PgCatalogRow& row);

}  // namespace quillmere
