#pragma once

#include <optional>
#include <string>

#include "domain/database/table_structure.h"
#include "providers/database/postgres/pg_structure.h"

namespace quillmere {

struct PgPrimaryKeyConstraint {
  std::string name;
  std::string definition;
};

// Whether a unique index is written as an inline UNIQUE constraint: a plain btree index, no
// predicate, on plain column names only.
bool index_is_inline_unique(const IndexInfo& index);

// The CREATE statement of a table or view rebuilt from its catalogue description. Never throws.
std::string pg_build_table_ddl(const std::string& schema, const std::string& name,
                               const PgRelationKind& relation,
                               const std::optional<PgPrimaryKeyConstraint>& primary_key,
                               const RelationalStructure& structure);

}  // namespace quillmere
