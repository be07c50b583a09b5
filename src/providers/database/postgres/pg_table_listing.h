#pragma once

#include <string>
#include <vector>

#include "domain/database/table_list_entry.h"
#include "providers/database/postgres/pg_catalog_query.h"
#include "providers/database/postgres/postgres_provider.h"

namespace quillmere {

// The schemas counted as system schemas of a flavour.
std::vector<std::string> pg_system_schemas(PostgresFlavor flavor);
// The listing of tables, views, materialized views and routines (Redshift: tables and views).
std::string pg_build_table_listing_sql(bool include_system, PostgresFlavor flavor);
// Throws SCHEMA_007 when a row has no readable name.
std::vector<TableListEntry> pg_rows_to_table_infos(const PgCatalogRows& rows, PostgresFlavor flavor);

}  // namespace quillmere
