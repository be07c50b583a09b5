#pragma once

#include <string>
#include <vector>

#include "domain/database/column_info.h"
#include "domain/database/database_schema.h"
#include "providers/database/oracle/oracle_schema_catalog.h"

namespace quillmere {

// What the schema cache and autocompletion read of an Oracle session.

// The columns of one table or view with their key flags (a primary-key column counts as
// unique); an empty list for an object that does not exist or is not visible.
std::vector<ColumnInfo> oracle_table_columns(const OracleCatalogQuery& query, const std::string& table);

// Every table and view of the users the server does not maintain, with columns, key flags and
// foreign keys, in a fixed number of statements whatever the number of tables.
std::vector<SchemaTable> load_oracle_schema(const OracleCatalogQuery& query);

// load_oracle_schema wrapped for the cache: the tables (views among them, marked), stamped now.
DatabaseSchema oracle_schema_objects(const OracleCatalogQuery& query, const std::string& database);

}  // namespace quillmere
