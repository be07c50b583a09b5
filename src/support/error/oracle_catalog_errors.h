#pragma once

#include <string_view>

#include "support/error/app_error.h"

namespace quillmere {

// The messages of the Oracle provider's statement builders and catalogue reads.

// VALID_001 "Oracle cannot drop object of type 'collection'".
AppError oracle_drop_collection_error();
// VALID_001 "Oracle insert needs at least one row": INSERT ALL without an INTO is no statement.
AppError oracle_insert_without_rows_error();
// CONN_008 "No current Oracle schema".
AppError oracle_no_current_schema_error();
// RES_003 "Oracle: cannot switch to database '{target}' - reconnect to that PDB/service instead".
AppError oracle_switch_database_error(std::string_view target);
// RES_003 "Oracle: a database (PDB) cannot be created from a PDB session".
AppError oracle_create_database_error();
// RES_003 "Oracle: a database (PDB) cannot be dropped from a PDB session".
AppError oracle_drop_database_error();
// QUERY_001 "Unsupported Oracle routine type for DDL: {type}".
AppError oracle_unsupported_routine_type_error(std::string_view routine_type);
// QUERY_001 "No DDL returned for {table}".
AppError oracle_no_table_ddl_error(std::string_view table);
// QUERY_001 "No DDL returned for routine {name}".
AppError oracle_no_routine_ddl_error(std::string_view name);
// RES_001 "primary-key lookup: no table or view {name}".
AppError oracle_primary_key_no_object_error(std::string_view name);
// QUERY_001 "primary-key lookup failed for {name}: undecodable {label}: {detail}".
AppError oracle_primary_key_cell_error(std::string_view name, std::string_view label,
                                       std::string_view detail);

}  // namespace quillmere
