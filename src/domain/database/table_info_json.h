#pragma once

#include <string>
#include <string_view>

#include "domain/database/database_info.h"
#include "domain/database/table_info.h"
#include "domain/database/table_list_entry.h"
#include "support/json/json.h"

namespace quillmere {

// Every member, absent ones as null, in the record's order.
Json table_info_to_value(const TableInfo& info);
Json database_info_to_value(const DatabaseInfo& info);

// A listed kind as the front end names it: lower case with blanks as underscores ("BASE TABLE"
// gives "base_table", "MATERIALIZED VIEW" "materialized_view").
std::string normalise_listed_type(std::string_view type);

// A listing entry as a TableInfo: its name, schema, normalised type, flag and signature, the
// figures unknown.
TableInfo table_info_from_entry(const TableListEntry& entry);

}  // namespace quillmere
