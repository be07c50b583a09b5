/*
 * Maps a provider's display name to the quoting style, literal style and dialect of an export, and
 * writes JSON values as SQL literals. Both later lookups build on the first one and differ from it
 * only for "clickhouse".
 */
#include "services/database/sql_literals.h"

#include <nlohmann/json.hpp>

#include "support/json/json_writer.h"
#include "support/sql/sql_literal.h"

namespace quillmere {

SqlStyle export_dialect_for_type_name(std::string_view display_name) {
  if (display_name == "MySQL" || display_name == "MariaDB") return SqlStyle::MySql;
  if (display_name == "PostgreSQL" || display_name == "CockroachDB" || display_name == "Redshift") {
    return SqlStyle::Postgres;
  }
  if (display_name == "SQLite") return SqlStyle::Sqlite;
  if (display_name == "MSSQL") return SqlStyle::SqlServer;
  return SqlStyle::Other;
}

// "clickhouse" is tested before delegating, because the shared lookup does not know that name and
// would answer Other.
SqlStyle export_literal_style_for_type_name(std::string_view display_name) {
  if (display_name == "clickhouse") return SqlStyle::MySql;
  return export_dialect_for_type_name(display_name);
}

// Goes through the style, so MariaDB ends as MySql and Redshift as Postgres, while names with the
// style Other become None.
SqlDialect export_sql_dialect_for_type_name(std::string_view display_name) {
  if (display_name == "clickhouse") return SqlDialect::ClickHouse;
  switch (export_dialect_for_type_name(display_name)) {
    case SqlStyle::MySql:
      return SqlDialect::MySql;
    case SqlStyle::Postgres:
      return SqlDialect::Postgres;
    case SqlStyle::Sqlite:
      return SqlDialect::Sqlite;
    case SqlStyle::SqlServer:
      return SqlDialect::SqlServer;
    default:
      return SqlDialect::None;
  }
}

std::string json_value_to_sql_literal(SqlStyle style, const Json& value) {
  if (value.is_null()) return "NULL";
  if (value.is_boolean()) {
    if (style == SqlStyle::Postgres) return value.get<bool>() ? "TRUE" : "FALSE";
    return value.get<bool>() ? "1" : "0";
  }
  // The number goes out unquoted, as 1.5 for 1.5.
  if (value.is_number()) return value.dump();
  if (value.is_string()) return sql_string_literal(style, value.get<std::string>());
  // Only arrays and objects get this far; {"a": 1} is written as the quoted text {"a":1}.
  return sql_string_literal(style, to_compact_json(value));
}

}  // namespace quillmere
