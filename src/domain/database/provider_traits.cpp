#include "domain/database/provider_traits.h"

#include <array>
#include <initializer_list>

namespace quillmere {
namespace {

using Op = ProviderOperation;

constexpr std::uint64_t own(std::initializer_list<Op> operations) {
  std::uint64_t bits = 0;
  for (Op operation : operations) bits |= std::uint64_t{1} << static_cast<unsigned>(operation);
  return bits;
}

// Columns: engine, display name, dialect, style, returns_row_set, has_row_limit_always,
// shared_column_describe, supports_schemas, supports_transactions, supports_transactional_ddl,
// ddl_commits_implicitly, is_sql, supports_open_table_streaming, open_table_stream_flag,
// pinned_import_flag, is_key_value_store, postgres_family_flag, own bodies.
constexpr std::array<ProviderTraits, kProviderEngineCount> kTraits = {{
    {ProviderEngine::Postgres, "PostgreSQL", SqlDialect::Postgres, SqlStyle::Postgres,
     RowSetRule::Never, false, true, true, true, true, false, true, true, false, true, false, true,
     own({Op::ClassifyStatement, Op::ExecuteReadStreaming, Op::Explain, Op::ExplainAnalyze,
          Op::ExecuteWithParamTypes, Op::EstimateQueryRowCount, Op::ExecuteTracked,
          Op::ExecuteWriteTrackedWithParamTypes, Op::CancelQuery, Op::QueryCanceller,
          Op::ListTablesTracked, Op::EstimateTableRowCount, Op::RenameDatabase,
          Op::LoadColumnDescriptors, Op::GetPrimaryKeyColumns, Op::GetTableProperties,
          Op::DisplayName, Op::PinnedImportFlag, Op::CloneShared})},
    {ProviderEngine::MySql, "MySQL", SqlDialect::MySql, SqlStyle::MySql, RowSetRule::Never, false,
     true, false, true, false, true, true, true, false, true, false, false,
     own({Op::ReturnsRowSet, Op::ExecuteReadStreaming, Op::Explain, Op::ExplainAnalyze,
          Op::ExecuteWithParamTypes, Op::EstimateQueryRowCount, Op::ExecuteTracked,
          Op::ExecuteWriteTrackedWithParamTypes, Op::CancelQuery, Op::QueryCanceller,
          Op::ListTablesTracked, Op::EstimateTableRowCount, Op::RenameDatabase,
          Op::LoadColumnDescriptors, Op::GetPrimaryKeyColumns, Op::GetTableProperties,
          Op::DisplayName, Op::CloneShared})},
    {ProviderEngine::Sqlite, "SQLite", SqlDialect::Sqlite, SqlStyle::Sqlite, RowSetRule::Never,
     false, true, false, true, true, false, true, true, true, true, false, false,
     own({Op::ExecuteReadStreaming, Op::Explain, Op::ExecuteTracked, Op::CancelQuery,
          Op::QueryCanceller, Op::EstimateTableRowCount, Op::GetTableProperties})},
    {ProviderEngine::SqlServer, "MSSQL", SqlDialect::SqlServer, SqlStyle::SqlServer,
     RowSetRule::TextTest, false, true, true, true, true, false, true, true, false, false, false,
     false,
     own({Op::HasRowLimit, Op::PagingEligibility, Op::ExecuteReadStreaming, Op::Explain,
          Op::ExplainAnalyze, Op::ExecuteTracked, Op::CancelQuery, Op::BuildRenameTableSql,
          Op::EstimateTableRowCount, Op::GetPrimaryKeyColumns, Op::GetTableProperties,
          Op::StructureLogLabels, Op::CloneShared})},
    {ProviderEngine::Oracle, "Oracle", SqlDialect::Oracle, SqlStyle::Other, RowSetRule::TextTest,
     false, false, true, true, false, false, true, true, true, false, false, false,
     own({Op::ExecuteReadStreaming, Op::ExecuteTracked, Op::CancelQuery, Op::QueryCanceller,
          Op::BuildRenameTableSql, Op::BuildUpdateCellSql, Op::EstimateTableRowCount,
          Op::GetPrimaryKeyColumns, Op::GetTableProperties, Op::MetadataQueries,
          Op::StructureLogLabels, Op::ColumnsQuerySql, Op::ParseColumnRow,
          Op::ClientLibraryLocation})},
    {ProviderEngine::Redis, "Redis", SqlDialect::None, SqlStyle::Other, RowSetRule::Never, true,
     false, false, true, false, false, false, false, false, false, true, false,
     own({Op::ClassifyStatement, Op::PagingEligibility, Op::BuildUpdateCellSql,
          Op::GetPrimaryKeyColumns, Op::StructureLogLabels, Op::AsRedisExtension})},
    {ProviderEngine::MongoDb, "MongoDB", SqlDialect::None, SqlStyle::Other, RowSetRule::Never,
     false, false, false, false, false, false, false, true, false, false, false, false,
     own({Op::ClassifyStatement, Op::HasRowLimit, Op::PagingEligibility, Op::ExecuteReadStreaming,
          Op::ExecuteOpenTableStream, Op::Explain, Op::ExplainAnalyze, Op::BuildUpdateCellSql,
          Op::EstimateTableRowCount, Op::RenameDatabase, Op::GetPrimaryKeyColumns,
          Op::StructureLogLabels, Op::SupportsTransactions, Op::CloneShared})},
    {ProviderEngine::ClickHouse, "clickhouse", SqlDialect::ClickHouse, SqlStyle::Other,
     RowSetRule::TextTest, false, false, false, false, false, false, true, true, true, false,
     false, false,
     own({Op::ExecuteReadStreaming, Op::Explain, Op::ExplainAnalyze, Op::ExecuteTracked,
          Op::CancelQuery, Op::BuildRenameTableSql, Op::BuildUpdateCellSql,
          Op::EstimateTableRowCount, Op::GetTableProperties, Op::MetadataQueries,
          Op::StructureLogLabels, Op::ColumnsQuerySql, Op::ParseColumnRow, Op::CloneShared})},
}};

}  // namespace

const ProviderTraits& provider_traits(ProviderEngine engine) {
  return kTraits.at(static_cast<std::size_t>(engine));
}

}  // namespace quillmere
