#pragma once

#include "providers/database/postgres/postgres_provider.h"

namespace quillmere {

// The catalogue statements of a table's structure, by flavour. In each, $1 is the schema and $2
// the name, except the properties statement ($1 the name, $2 the schema).
const char* pg_structure_columns_sql(PostgresFlavor flavor);
const char* pg_structure_indexes_sql();
const char* pg_structure_foreign_keys_sql(PostgresFlavor flavor);
const char* pg_structure_triggers_sql();
const char* pg_structure_checks_sql();
const char* pg_table_properties_sql(PostgresFlavor flavor);
const char* pg_relation_kind_sql();
const char* pg_primary_key_constraint_sql();
// PostgreSQL only: the table's partition key and, for a partition, its parent and bound.
const char* pg_partitioning_sql();
// The table's UNIQUE and EXCLUDE constraints with their definitions and backing index names.
const char* pg_index_constraints_sql();
// PostgreSQL only: whether the table is unlogged, and, unless it is a partition, its parents in
// order (quoted, schema-qualified) and the columns it has from them alone, as JSON arrays.
const char* pg_table_inheritance_sql();

}  // namespace quillmere
