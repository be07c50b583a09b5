/*
 * Builds ready-made AppError values, each pairing an error kind with a finished message. Nothing
 * is thrown here, so the caller decides what becomes of the returned value. The functions keep no
 * state and can be called in any order.
 */
#include "support/error/oracle_catalog_errors.h"

#include <fmt/format.h>

namespace quillmere {

AppError oracle_drop_collection_error() {
  return AppError(AppErrorKind::VALID_001, "Oracle cannot drop object of type 'collection'");
}

AppError oracle_insert_without_rows_error() {
  return AppError(AppErrorKind::VALID_001, "Oracle insert needs at least one row");
}

AppError oracle_no_current_schema_error() {
  return AppError(AppErrorKind::CONN_008, "No current Oracle schema");
}

AppError oracle_switch_database_error(std::string_view target) {
  return AppError(
      AppErrorKind::RES_003,
      fmt::format("Oracle: cannot switch to database '{}' - reconnect to that PDB/service instead", target));
}

AppError oracle_create_database_error() {
  return AppError(AppErrorKind::RES_003, "Oracle: a database (PDB) cannot be created from a PDB session");
}

AppError oracle_drop_database_error() {
  return AppError(AppErrorKind::RES_003, "Oracle: a database (PDB) cannot be dropped from a PDB session");
}

AppError oracle_unsupported_routine_type_error(std::string_view routine_type) {
  return AppError(AppErrorKind::QUERY_001,
                  fmt::format("Unsupported Oracle routine type for DDL: {}", routine_type));
}

// The name goes in without quotes and exactly as passed, so a schema-qualified name has to arrive
// already joined.
AppError oracle_no_table_ddl_error(std::string_view table) {
  return AppError(AppErrorKind::QUERY_001, fmt::format("No DDL returned for {}", table));
}

AppError oracle_no_routine_ddl_error(std::string_view name) {
  return AppError(AppErrorKind::QUERY_001, fmt::format("No DDL returned for routine {}", name));
}

AppError oracle_primary_key_no_object_error(std::string_view name) {
  return AppError(AppErrorKind::RES_001, fmt::format("primary-key lookup: no table or view {}", name));
}

// All three arguments are string views, so a swapped pair still compiles; keep the order name,
// label, detail. With "HR.EMP", "column" and "bad text" the message ends in "failed for HR.EMP:
// undecodable column: bad text".
AppError oracle_primary_key_cell_error(std::string_view name, std::string_view label,
                                       std::string_view detail) {
  return AppError(AppErrorKind::QUERY_001,
                  fmt::format("primary-key lookup failed for {}: undecodable {}: {}", name, label, detail));
}

}  // namespace quillmere
