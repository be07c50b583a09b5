#pragma once

#include <cstdint>
#include <string_view>

#include "domain/database/database_type.h"
#include "support/sql/sql_style.h"

namespace quillmere {

// Which tool set a kind's assistant uses.
enum class ToolFamily : std::uint8_t { Sql = 0, MongoDb = 1, Redis = 2, None = 3 };

// Constant facts of one database kind, read by the row commands (SQL style), the assistant
// (dialect, tool family, label) and the connection lifecycle (the two family flags).
struct DatabaseKindDescriptor {
  // Names the kind in sentences about the connected database.
  std::string_view label;
  SqlDialect dialect;
  ToolFamily tool_family;
  bool redis;
  bool postgres_family;
};

// A pure lookup; every kind has a row.
const DatabaseKindDescriptor& database_kind_descriptor(DatabaseType type);

// The style the row commands write their statements in: from the kind's dialect, "others" for
// ClickHouse, Oracle and the kinds without SQL.
SqlStyle sql_style_for_kind(DatabaseType type);

}  // namespace quillmere
