#pragma once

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

}  // namespace quillmere
