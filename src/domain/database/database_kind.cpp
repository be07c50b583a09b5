/*
 * Answers constant questions about a database kind from one compile-time table. The kind's numeric
 * value is the row index, so the rows must stay in step with the enumeration. The SQL style is not
 * stored; it is derived from the row's dialect on each call.
 */
#include "domain/database/database_kind.h"

#include <array>

namespace quillmere {

namespace {

// Shared by the rows that have neither a dialect nor a tool family.
constexpr std::string_view kNeutralLabel = "connected";

// In DatabaseType order.
constexpr std::array<DatabaseKindDescriptor, kDatabaseTypeCount> kDescriptors = {{
    {"PostgreSQL", SqlDialect::Postgres, ToolFamily::Sql, false, true},
    {"CockroachDB", SqlDialect::Postgres, ToolFamily::Sql, false, true},
    {"Amazon Redshift", SqlDialect::Postgres, ToolFamily::Sql, false, true},
    {"MySQL", SqlDialect::MySql, ToolFamily::Sql, false, false},
    {"MariaDB", SqlDialect::MySql, ToolFamily::Sql, false, false},
    {"SQLite", SqlDialect::Sqlite, ToolFamily::Sql, false, false},
    {"SQL Server", SqlDialect::SqlServer, ToolFamily::Sql, false, false},
    {"Oracle", SqlDialect::Oracle, ToolFamily::Sql, false, false},
    {"Redis", SqlDialect::None, ToolFamily::Redis, true, false},
    {"MongoDB", SqlDialect::None, ToolFamily::MongoDb, false, false},
    {kNeutralLabel, SqlDialect::None, ToolFamily::None, false, false},
    {kNeutralLabel, SqlDialect::None, ToolFamily::None, false, false},
    {"ClickHouse", SqlDialect::ClickHouse, ToolFamily::Sql, false, false},
    {kNeutralLabel, SqlDialect::None, ToolFamily::None, false, false},
    {kNeutralLabel, SqlDialect::None, ToolFamily::None, false, false},
    {kNeutralLabel, SqlDialect::None, ToolFamily::None, false, false},
}};

}  // namespace

const DatabaseKindDescriptor& database_kind_descriptor(DatabaseType type) {
  // The index is not range-checked, so `type` must be a declared kind. The reference points into
  // static storage and stays valid for the whole run.
  return kDescriptors[static_cast<std::size_t>(type)];
}

SqlStyle sql_style_for_kind(DatabaseType type) {
  // Kinds with one dialect get one style: MySQL and MariaDB both pass SqlDialect::MySql.
  return sql_style_of(database_kind_descriptor(type).dialect);
}

}  // namespace quillmere
