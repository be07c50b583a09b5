/*
 * Builds the errors for input refused before it is acted on: row edits without data or key, group
 * moves that would form a cycle, a missing SQLite path and unknown database types.
 */
#include "support/error/validation_errors.h"

#include <string>

namespace quillmere {

AppError inserted_row_not_object_error() {
  return AppError(AppErrorKind::VALID_001, "Each inserted row must be a JSON object");
}

AppError group_own_parent_error() {
  return AppError(AppErrorKind::VALID_012, "A group cannot be its own parent");
}

AppError group_under_descendant_error() {
  return AppError(AppErrorKind::VALID_012, "Cannot move a group under its own descendant");
}

AppError sqlite_path_required_error(AppErrorKind kind) {
  return AppError(kind, "SQLite file path is required");
}

// Starts from the shared prefix so this message and the stored-row decoder's stay alike; append is
// used because the name is a string view.
AppError unknown_database_type_error(std::string_view name) {
  return AppError(AppErrorKind::VALID_001, std::string(kUnknownDatabaseType).append(name));
}

AppError no_insert_data_error() {
  return AppError(AppErrorKind::VALID_001, "No data provided for insertion");
}

AppError no_update_data_error() { return AppError(AppErrorKind::VALID_001, "No data provided for update"); }

AppError no_update_key_error() {
  return AppError(AppErrorKind::VALID_001, "No primary key provided for update");
}

AppError no_delete_key_error() {
  return AppError(AppErrorKind::VALID_001, "No primary key provided for deletion");
}

}  // namespace quillmere
