#pragma once

#include <string>

#include "domain/database/table_properties.h"
#include "domain/database/table_structure.h"
#include "providers/database/oracle/oracle_schema_catalog.h"

namespace quillmere {

// The structure of one Oracle table or view from the dictionary, one statement after another:
// constraints, indexed columns, columns, the primary key's index, indexes, foreign keys and
// triggers, then the properties. Throws RES_001 when no column is visible under the name (the
// object does not exist or the user may not see it), and every error of a statement.
RelationalStructure oracle_table_structure(const OracleCatalogQuery& query, const std::string& table);

// The resolved owner and ALL_TABLES' row estimate (absent when unknown; an error of the estimate
// is dropped, one of the name resolution is thrown).
TableProperties oracle_table_properties(const OracleCatalogQuery& query, const std::string& table);

}  // namespace quillmere
