#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/database/database_info.h"
#include "domain/database/metadata_queries.h"
#include "domain/database/result_column.h"
#include "domain/database/structure_log_labels.h"
#include "domain/database/table_info.h"
#include "domain/database/table_list_entry.h"
#include "providers/database/oracle/oracle_schema_catalog.h"

namespace quillmere {

struct QueryResult;

// The Oracle provider's databases and listings. A database is the container (PDB) or database
// the session is attached to; the provider never changes it. A schema is an Oracle user.

// The tables, then the views, of every user (or only of the users the server does not maintain
// itself), each with its owner as schema and the maintained flag as is_system.
std::vector<TableListEntry> list_oracle_tables(const OracleCatalogQuery& query, bool include_system);

// ALL_TABLES' NUM_ROWS of the table (its name as given, not split); none for a table never
// analysed or not visible.
std::optional<std::int64_t> estimate_oracle_table_row_count(const OracleCatalogQuery& query,
                                                            const std::optional<std::string>& schema,
                                                            const std::string& table);

// Only the name: the owner found and the type TABLE (also for a view); no statement of its own.
TableInfo oracle_table_info(const OracleCatalogQuery& query, const std::optional<std::string>& schema,
                            const std::string& table);

// The name with size "0" and no counts: nothing is read.
DatabaseInfo oracle_database_info(const std::string& database);

// Succeeds when `target` names the current container (ASCII case ignored) and changes nothing;
// throws RES_003 otherwise, since a session stays in the PDB or service it connected to.
void check_oracle_switch_database(const std::optional<std::string>& current, const std::string& target);

MetadataQueries oracle_metadata_queries();
StructureLogLabels oracle_structure_log_labels(const std::string& table);

// ALL_TAB_COLUMNS of the table with names and owner as literals (quotes doubled); a bare name
// is looked up for the session user.
std::string oracle_columns_query_sql(const std::string& table);
// One descriptor per row of that statement: name, data type, nullable from "Y".
std::vector<ResultColumn> parse_oracle_column_rows(QueryResult result);

}  // namespace quillmere
