/*
 * Holds one constant row of answers per engine and hands out a reference to the row asked for. The
 * enum's code is the index, and the engine field inside a row takes no part in the lookup, so a
 * new or moved engine must change the enum, the count and the table together. A flag that a row
 * leaves out keeps the struct's default of false: the Redis row does not name is_sql and so reads
 * as not SQL. The named initialisers must follow the order of the struct's fields, or the table
 * does not compile.
 */
#include "domain/database/provider_traits.h"

#include <array>

namespace quillmere {
namespace {

// In the order of ProviderEngine.
constexpr std::array<ProviderTraits, kProviderEngineCount> kTraits = {{
    {.engine = ProviderEngine::Postgres,
     .display_name = "PostgreSQL",
     .dialect = SqlDialect::Postgres,
     .style = SqlStyle::Postgres,
     .returns_row_set = RowSetRule::Never,
     .shared_column_describe = true,
     .supports_schemas = true,
     .supports_transactions = true,
     .supports_transactional_ddl = true,
     .is_sql = true,
     .supports_open_table_streaming = true,
     .pinned_import_flag = true,
     .postgres_family_flag = true},
    {.engine = ProviderEngine::MySql,
     .display_name = "MySQL",
     .dialect = SqlDialect::MySql,
     .style = SqlStyle::MySql,
     .returns_row_set = RowSetRule::Never,
     .shared_column_describe = true,
     .supports_transactions = true,
     .ddl_commits_implicitly = true,
     .is_sql = true,
     .supports_open_table_streaming = true,
     .pinned_import_flag = true},
    {.engine = ProviderEngine::Sqlite,
     .display_name = "SQLite",
     .dialect = SqlDialect::Sqlite,
     .style = SqlStyle::Sqlite,
     .returns_row_set = RowSetRule::Never,
     .shared_column_describe = true,
     .supports_transactions = true,
     .supports_transactional_ddl = true,
     .is_sql = true,
     .supports_open_table_streaming = true,
     .open_table_stream_flag = true,
     .pinned_import_flag = true},
    {.engine = ProviderEngine::SqlServer,
     .display_name = "MSSQL",
     .dialect = SqlDialect::SqlServer,
     .style = SqlStyle::SqlServer,
     .returns_row_set = RowSetRule::TextTest,
     .shared_column_describe = true,
     .supports_schemas = true,
     .supports_transactions = true,
     .supports_transactional_ddl = true,
     .is_sql = true,
     .supports_open_table_streaming = true},
    {.engine = ProviderEngine::Oracle,
     .display_name = "Oracle",
     .dialect = SqlDialect::Oracle,
     .style = SqlStyle::Other,
     .returns_row_set = RowSetRule::TextTest,
     .supports_schemas = true,
     .supports_transactions = true,
     // Oracle commits the open transaction around every schema change.
     .ddl_commits_implicitly = true,
     .is_sql = true,
     .supports_open_table_streaming = true,
     .open_table_stream_flag = true},
    {.engine = ProviderEngine::Redis,
     .display_name = "Redis",
     .dialect = SqlDialect::None,
     .style = SqlStyle::Other,
     .returns_row_set = RowSetRule::Never,
     .has_row_limit_always = true,
     .supports_transactions = true,
     .is_key_value_store = true},
    {.engine = ProviderEngine::MongoDb,
     .display_name = "MongoDB",
     .dialect = SqlDialect::None,
     .style = SqlStyle::Other,
     .returns_row_set = RowSetRule::Never,
     .supports_open_table_streaming = true},
    {.engine = ProviderEngine::ClickHouse,
     .display_name = "clickhouse",
     .dialect = SqlDialect::ClickHouse,
     .style = SqlStyle::Other,
     .returns_row_set = RowSetRule::TextTest,
     .is_sql = true,
     .supports_open_table_streaming = true,
     .open_table_stream_flag = true},
}};

}  // namespace

// The reference points into static storage that is never written, so callers may keep it for the
// whole run and read it from several threads without a lock.
const ProviderTraits& provider_traits(ProviderEngine engine) {
  // Oracle has code 4 and gets the fifth row. A value of 8 or more, cast from outside the enum,
  // makes at() throw std::out_of_range.
  return kTraits.at(static_cast<std::size_t>(engine));
}

}  // namespace quillmere
