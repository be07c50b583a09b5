#pragma once

#include <string_view>

#include "support/error/app_error.h"

namespace quillmere {

// The validation messages raised at more than one site; each text is written here once.

// VALID_001 "Each inserted row must be a JSON object".
AppError inserted_row_not_object_error();
// VALID_012 "A group cannot be its own parent".
AppError group_own_parent_error();
// VALID_012 "Cannot move a group under its own descendant".
AppError group_under_descendant_error();
// "SQLite file path is required" under the kind of the step that needed it.
AppError sqlite_path_required_error(AppErrorKind kind);

// Required-field messages; the form check, the URL builder and the code-less "INVALID_CONFIG"
// error each raise them under their own code.
inline constexpr char kHostRequired[] = "Host is required";
inline constexpr char kDatabaseRequired[] = "Database is required";
// VALID_001 row-edit messages shared by the SQL statement builders and the MongoDB commands.
AppError no_insert_data_error();  // "No data provided for insertion"
AppError no_update_data_error();  // "No data provided for update"
AppError no_update_key_error();   // "No primary key provided for update"
AppError no_delete_key_error();   // "No primary key provided for deletion"
// VALID_001 "Unknown database type: {name}".
AppError unknown_database_type_error(std::string_view name);
// The prefix of the message above, also thrown by the stored-row decoder.
inline constexpr char kUnknownDatabaseType[] = "Unknown database type: ";

}  // namespace quillmere
