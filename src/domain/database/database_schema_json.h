#pragma once

#include <string>

#include "domain/database/database_schema.h"

namespace quillmere {

// The schema as compact JSON text, written straight from the record: a schema of thousands of
// tables is never built as a document first. Absent optional members are left out;
// "foreignKeys" only when the list is not empty.
std::string write_database_schema_json(const DatabaseSchema& schema);

}  // namespace quillmere
