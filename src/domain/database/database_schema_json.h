#pragma once

#include "domain/database/database_schema.h"
#include "support/json/json.h"

namespace quillmere {

// Absent optional members are left out; "foreignKeys" only when the list is not empty.
Json write_database_schema_json(const DatabaseSchema& schema);

}  // namespace quillmere
