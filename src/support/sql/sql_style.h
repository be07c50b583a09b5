#pragma once

#include <cstdint>

namespace quillmere {

// How the shared builders quote identifiers and write placeholders for an engine.
enum class SqlStyle : std::uint8_t {
  MySql = 0,      // backticks, no default schema
  Postgres = 1,   // double quotes, schema "public"
  Sqlite = 2,     // double quotes, no default schema
  SqlServer = 3,  // square brackets, schema "dbo"
  Other = 4,      // double quotes (Redis, MongoDB, Oracle, the generic case)
};

// The statement dialect a provider's SQL text is read in.
enum class SqlDialect : std::uint8_t {
  Postgres = 0,  // PostgreSQL, CockroachDB, Redshift
  MySql = 1,     // MySQL and MariaDB
  Sqlite = 2,
  SqlServer = 3,
  ClickHouse = 4,
  Oracle = 5,
  None = 255,
};

// The quoting and placeholder style of a dialect's SQL text.
constexpr SqlStyle sql_style_of(SqlDialect dialect) {
  switch (dialect) {
    case SqlDialect::Postgres:
      return SqlStyle::Postgres;
    case SqlDialect::MySql:
      return SqlStyle::MySql;
    case SqlDialect::Sqlite:
      return SqlStyle::Sqlite;
    case SqlDialect::SqlServer:
      return SqlStyle::SqlServer;
    default:
      return SqlStyle::Other;
  }
}

}  // namespace quillmere
