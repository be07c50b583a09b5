#pragma once

#include <cstdint>
#include <string_view>

#include "support/sql/sql_style.h"

namespace quillmere {

// The eight provider implementations.
enum class ProviderEngine : std::uint8_t {
  Postgres = 0,
  MySql = 1,
  Sqlite = 2,
  SqlServer = 3,
  Oracle = 4,
  Redis = 5,
  MongoDb = 6,
  ClickHouse = 7,
};

inline constexpr std::uint8_t kProviderEngineCount = 8;

// The interface operations that have a shared default body (or a constant answer). An engine
// "overrides" one when its provider class supplies its own body.
enum class ProviderOperation : std::uint8_t {
  ClassifyStatement,
  HasRowLimit,
  ReturnsRowSet,
  PagingEligibility,
  ExecuteReadStreaming,
  ExecuteOpenTableStream,
  Explain,
  ExplainAnalyze,
  ExecuteWithParamTypes,  // the read and the write
  EstimateQueryRowCount,
  ExecuteTracked,  // the read and the write
  ExecuteWriteTrackedWithParamTypes,
  CancelQuery,
  QueryCanceller,
  BuildRenameTableSql,
  BuildUpdateCellSql,
  ListTablesTracked,
  EstimateTableRowCount,
  RenameDatabase,
  LoadColumnDescriptors,
  GetPrimaryKeyColumns,
  GetTableProperties,
  MetadataQueries,
  StructureLogLabels,
  ColumnsQuerySql,
  ParseColumnRow,
  DisplayName,
  SupportsTransactions,
  PinnedImportFlag,
  AsRedisExtension,
  ClientLibraryLocation,
  CloneShared,
};

inline constexpr unsigned kProviderOperationCount =
    static_cast<unsigned>(ProviderOperation::CloneShared) + 1;
static_assert(kProviderOperationCount <= 64, "own_operations holds one bit per operation");

// How the base answers whether a statement returns a row set.
enum class RowSetRule : std::uint8_t {
  Never,     // always false
  TextTest,  // the text starts with SELECT or "WITH "
};

// What each engine answers without a body of its own, and which bodies it supplies. One table
// for all engines, so an engine's provider only writes its own bodies.
struct ProviderTraits {
  ProviderEngine engine;
  std::string_view display_name;
  SqlDialect dialect;
  // The style the shared builders are called with.
  SqlStyle style;
  RowSetRule returns_row_set;
  // Every statement counts as already limited (key-value stores have no row sets to wrap).
  bool has_row_limit_always;
  // The shared column-description statement and parser apply; otherwise there is no statement
  // and the parser answers an empty list (unless the engine has its own).
  bool shared_column_describe;
  bool supports_schemas;
  bool supports_transactions;
  bool supports_transactional_ddl;
  bool ddl_commits_implicitly;
  bool is_sql;
  bool supports_open_table_streaming;
  bool open_table_stream_flag;
  bool pinned_import_flag;
  bool is_key_value_store;
  bool postgres_family_flag;
  // Bit i set: the engine supplies its own body for ProviderOperation i.
  std::uint64_t own_operations;

  bool overrides(ProviderOperation operation) const {
    return (own_operations >> static_cast<unsigned>(operation)) & 1U;
  }
};

const ProviderTraits& provider_traits(ProviderEngine engine);

}  // namespace quillmere
