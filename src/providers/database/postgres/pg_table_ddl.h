#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "domain/database/table_structure.h"
#include "providers/database/postgres/pg_structure.h"

namespace quillmere {

struct PgPrimaryKeyConstraint {
  std::string name;
  std::string definition;
};

// A UNIQUE or EXCLUDE constraint as the server writes it ("UNIQUE (a) DEFERRABLE INITIALLY
// DEFERRED", "EXCLUDE USING gist (r WITH &&)"), and the index that enforces it.
struct PgIndexConstraint {
  std::string name;
  std::string definition;
  std::string index_name;
};

// How a table takes part in partitioning, as the server writes it; all empty for a plain table.
struct PgPartitioning {
  std::optional<std::string> key;     // "RANGE (day)" of a partitioned table
  std::optional<std::string> parent;  // the quoted, schema-qualified parent of a partition
  std::optional<std::string> bound;   // "FOR VALUES FROM (...) TO (...)" of a partition
};

// A table that inherits from others (not a partition): its parents, quoted and schema-qualified,
// in order, and the columns it has only from them, which its own column list leaves out.
struct PgInheritance {
  std::vector<std::string> parents;
  std::set<std::string> inherited_columns;
};

// What the DDL takes beyond the shared structure; empty for flavours without these catalogues.
struct PgTableDdlExtras {
  std::vector<PgIndexConstraint> index_constraints;
  PgPartitioning partitioning;
  bool unlogged = false;
  PgInheritance inheritance;
};

// Whether a unique index is written as an inline UNIQUE constraint: a plain btree index, no
// predicate, on plain column names only.
bool index_is_inline_unique(const IndexInfo& index);

// The CREATE statement of a table or view rebuilt from its catalogue description. UNIQUE and
// EXCLUDE constraints are written as the constraints they are (their indexes are not written
// again), an unlogged table as UNLOGGED, an inheriting table with its INHERITS and without the
// columns it inherits, a partitioned table with its PARTITION BY, and a partition as its own
// table (indexes and comments included) followed by the ALTER TABLE ... ATTACH PARTITION that
// makes it one.
// Never throws.
std::string pg_build_table_ddl(const std::string& schema, const std::string& name,
                               const PgRelationKind& relation,
                               const std::optional<PgPrimaryKeyConstraint>& primary_key,
                               const RelationalStructure& structure, const PgTableDdlExtras& extras = {});

}  // namespace quillmere
