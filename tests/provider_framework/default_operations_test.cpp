#include <gtest/gtest.h>

#include "domain/database/cancel_report.h"
#include "domain/database/column_descriptor.h"
#include "domain/database/driver_requirement.h"
#include "domain/database/explain_result.h"
#include "domain/database/metadata_queries.h"
#include "domain/database/query_canceller.h"
#include "domain/database/statement_facts.h"
#include "domain/database/structure_log_labels.h"
#include "domain/database/table_properties.h"
#include "minimal_provider.h"
#include "support/expect_app_error.h"
#include "support/sql/statement_classification.h"

namespace quillmere {
namespace {

using testing::expect_app_error;
using testing::MinimalProvider;

QueryResult result_with_rows(int rows) {
  QueryResult result;
  result.columns.push_back(ResultColumn{"n"});
  for (int i = 0; i < rows; ++i) {
    result.rows.add_int(i);
    result.rows.end_row();
  }
  result.total_rows = static_cast<std::uint64_t>(rows);
  return result;
}

class DefaultOperations : public ::testing::Test {
 protected:
  DefaultOperations() : provider(ProviderEngine::Redis) {
    provider.on_read = [](const std::string&, const ParamList&) { return result_with_rows(5); };
    provider.on_write = [](const std::string&, const ParamList&) { return std::uint64_t{7}; };
  }
  MinimalProvider provider;
};

TEST_F(DefaultOperations, StreamingDeliversTheWholeResultAsOneChunk) {
  for (std::size_t chunk_size : {std::size_t{1}, std::size_t{1000}}) {
    std::vector<std::size_t> chunks;
    provider.execute_read_streaming(
        "GET k", {}, chunk_size, [&](const QueryResult& chunk) { chunks.push_back(chunk.rows.size()); },
        QueryId("q1"));
    EXPECT_EQ(chunks, std::vector<std::size_t>{5});
  }
}

TEST_F(DefaultOperations, StreamingFailedReadNeverCallsTheCallback) {
  provider.on_read = [](const std::string&, const ParamList&) -> QueryResult {
    throw AppError(AppErrorKind::QUERY_001, "bad");
  };
  int calls = 0;
  expect_app_error(
      [&] { provider.execute_read_streaming("x", {}, 10, [&](const QueryResult&) { ++calls; }, {}); },
      AppErrorKind::QUERY_001, "bad");
  EXPECT_EQ(calls, 0);
}

TEST_F(DefaultOperations, OpenTableStreamForwardsAndCallbackErrorIsTheResult) {
  expect_app_error(
      [&] {
        provider.execute_open_table_stream(
            "SELECT 1", {}, 10,
            [](const QueryResult&) { throw AppError(AppErrorKind::EXPORT_001, "sink full"); }, {});
      },
      AppErrorKind::EXPORT_001, "sink full");
  EXPECT_EQ(provider.reads, std::vector<std::string>{"SELECT 1"});
}

TEST_F(DefaultOperations, TypedAndTrackedVariantsRunThePlainStatement) {
  const ParamDescriptors descriptors{std::make_shared<ColumnDescriptor>()};
  EXPECT_EQ(provider.execute_read_with_param_types("r1", {TypedParam{true}}, descriptors).rows.size(), 5U);
  EXPECT_EQ(provider.execute_read_tracked("id", "r2", {}).rows.size(), 5U);
  EXPECT_EQ(provider.execute_write_with_param_types("w1", {TypedParam{true}}, descriptors), 7U);
  EXPECT_EQ(provider.execute_write_tracked(QueryId("id"), "w2", {}), 7U);
  EXPECT_EQ(provider.execute_write_tracked_with_param_types(std::nullopt, "w3", {}, descriptors), 7U);
  EXPECT_EQ(provider.reads, (std::vector<std::string>{"r1", "r2"}));
  EXPECT_EQ(provider.writes, (std::vector<std::string>{"w1", "w2", "w3"}));
}

// A provider with its own tracked write: the typed tracked write must go through it.
class OwnTrackedWrite : public MinimalProvider {
 public:
  OwnTrackedWrite() : MinimalProvider(ProviderEngine::Sqlite) {}
  std::uint64_t execute_write_tracked(const std::optional<QueryId>& query_id, const std::string& query,
                                      ParamList params) override {
    seen_id = query_id;
    seen_params = params.size();
    return query.size();
  }
  std::optional<QueryId> seen_id;
  std::size_t seen_params = 0;
};

TEST(DefaultOperationsOwnBodies, TypedTrackedWriteKeepsTheQueryId) {
  OwnTrackedWrite provider;
  const ParamDescriptors descriptors(2);
  EXPECT_EQ(provider.execute_write_tracked_with_param_types(
                QueryId("q9"), "abc", {TypedParam{}, TypedParam{std::int64_t{3}}}, descriptors),
            3U);
  EXPECT_EQ(provider.seen_id, QueryId("q9"));
  EXPECT_EQ(provider.seen_params, 2U);
}

TEST_F(DefaultOperations, AbsentAnswersAndRequestedCancel) {
  EXPECT_EQ(provider.estimate_query_row_count(StatementFacts{}), std::nullopt);
  EXPECT_EQ(provider.estimate_table_row_count("s", "t"), std::nullopt);
  EXPECT_EQ(provider.get_table_properties("s", "t"), std::nullopt);
  EXPECT_EQ(provider.load_column_descriptors("d", "t"), MetadataAnswer<ColumnDescriptor>::unsupported());
  EXPECT_EQ(provider.cancel_query("q"), (CancelReport{CancelOutcome::Requested, true, false}));
  EXPECT_EQ(provider.query_canceller(), nullptr);
  EXPECT_EQ(provider.as_redis_extension(), nullptr);
  EXPECT_EQ(provider.client_library_location(), std::nullopt);
  EXPECT_EQ(provider.clone_shared(), nullptr);
  EXPECT_TRUE(provider.reads.empty());
  EXPECT_TRUE(provider.writes.empty());
}

TEST_F(DefaultOperations, TrackedListingDropsTheId) {
  provider.tables = {TableListEntry{"t", "table"}};
  EXPECT_EQ(provider.list_tables_tracked("q", std::string("db"), true), provider.tables);
  EXPECT_EQ(provider.list_calls, std::vector<std::string>{"db+system"});
}

TEST_F(DefaultOperations, PrimaryKeyOfATableWithoutColumnsFails) {
  expect_app_error([&] { provider.get_primary_key_columns("shop", "orders"); }, AppErrorKind::RES_001,
                   "primary-key lookup: no columns for orders in shop");
  EXPECT_EQ(provider.columns_asked, "shop/orders");
}

TEST_F(DefaultOperations, PrimaryKeyNamesInColumnOrder) {
  auto column = [](std::string name, bool key) {
    ColumnInfo info;
    info.name = std::move(name);
    info.is_primary_key = key;
    return info;
  };
  provider.columns = {column("a", false), column("b", false)};
  EXPECT_EQ(provider.get_primary_key_columns("d", "t"), MetadataAnswer<std::string>::found({}));
  provider.columns = {column("z", true), column("a", false), column("b", true)};
  EXPECT_EQ(provider.get_primary_key_columns("d", "t"), MetadataAnswer<std::string>::found({"z", "b"}));
}

TEST(DefaultMetadataQueries, PerStyle) {
  MinimalProvider sqlite(ProviderEngine::Sqlite);
  const MetadataQueries lite = sqlite.metadata_queries();
  EXPECT_EQ(lite.table_count, "SELECT COUNT(*) as count FROM sqlite_master WHERE type = 'table'");
  EXPECT_EQ(lite.server_version, "SELECT sqlite_version()");
  EXPECT_FALSE(lite.database_size || lite.current_database || lite.encoding);

  for (ProviderEngine engine : {ProviderEngine::Redis, ProviderEngine::MongoDb}) {
    const MetadataQueries other = MinimalProvider(engine).metadata_queries();
    EXPECT_EQ(other, (MetadataQueries{"SELECT 0 as count", "SELECT 'unknown' as version"}));
  }

  const MetadataQueries pg = MinimalProvider(ProviderEngine::Postgres).metadata_queries();
  EXPECT_EQ(pg.current_database, "SELECT current_database()");
  EXPECT_EQ(pg.encoding,
            "SELECT pg_encoding_to_char(encoding) FROM pg_database WHERE datname = current_database()");
  const MetadataQueries ms = MinimalProvider(ProviderEngine::SqlServer).metadata_queries();
  EXPECT_EQ(ms.server_version, "SELECT @@VERSION");
  const MetadataQueries my = MinimalProvider(ProviderEngine::MySql).metadata_queries();
  EXPECT_EQ(my.database_size,
            "SELECT SUM(data_length + index_length) as size FROM information_schema.tables WHERE "
            "table_schema = DATABASE()");
}

TEST(DefaultReturnsRowSet, TextTestOrNever) {
  const MinimalProvider mssql(ProviderEngine::SqlServer);
  const MinimalProvider postgres(ProviderEngine::Postgres);
  const std::pair<const char*, bool> cases[] = {
      {"select 1", true}, {"  SELECT 1 ;;", true}, {"with x as (select 1) select * from x", true},
      {"WITHx", false},   {"WITH", false},         {"insert into t values (1)", false},
      {"", false},        {";;;", false},
  };
  for (const auto& [sql, expected] : cases) {
    EXPECT_EQ(mssql.returns_row_set(sql), expected) << sql;
    EXPECT_FALSE(postgres.returns_row_set(sql)) << sql;
  }
}

TEST(DefaultCapabilities, ConstantsPerEngine) {
  struct Row {
    ProviderEngine engine;
    std::string_view name;
    SqlDialect dialect;
    bool is_sql;
    bool streams;
    bool stream_flag;
  };
  const Row rows[] = {
      {ProviderEngine::Postgres, "PostgreSQL", SqlDialect::Postgres, true, true, false},
      {ProviderEngine::MySql, "MySQL", SqlDialect::MySql, true, true, false},
      {ProviderEngine::Sqlite, "SQLite", SqlDialect::Sqlite, true, true, true},
      {ProviderEngine::SqlServer, "MSSQL", SqlDialect::SqlServer, true, true, false},
      {ProviderEngine::Oracle, "Oracle", SqlDialect::Oracle, true, true, true},
      {ProviderEngine::Redis, "Redis", SqlDialect::None, false, false, false},
      {ProviderEngine::MongoDb, "MongoDB", SqlDialect::None, false, true, false},
      {ProviderEngine::ClickHouse, "clickhouse", SqlDialect::ClickHouse, true, true, true},
  };
  for (const Row& row : rows) {
    const MinimalProvider provider(row.engine);
    EXPECT_EQ(provider.display_name(), row.name);
    EXPECT_EQ(provider.sql_dialect(), row.dialect);
    EXPECT_EQ(provider.is_sql(), row.is_sql);
    EXPECT_EQ(provider.supports_open_table_streaming(), row.streams);
    EXPECT_EQ(provider.open_table_stream_flag(), row.stream_flag);
    EXPECT_EQ(provider.is_key_value_store(), row.engine == ProviderEngine::Redis);
    EXPECT_EQ(provider.postgres_family_flag(), row.engine == ProviderEngine::Postgres);
  }
  EXPECT_TRUE(MinimalProvider(ProviderEngine::MySql).ddl_commits_implicitly());
  EXPECT_FALSE(MinimalProvider(ProviderEngine::ClickHouse).supports_transactions());
  EXPECT_TRUE(MinimalProvider(ProviderEngine::Sqlite).supports_transactional_ddl());
}

TEST(DefaultSqlAnswers, RedisCountsEveryTextAsLimitedAndHasNoDescription) {
  const MinimalProvider redis(ProviderEngine::Redis);
  EXPECT_TRUE(redis.has_row_limit("KEYS *"));
  EXPECT_EQ(redis.columns_query_sql("db", "t"), std::nullopt);
  EXPECT_TRUE(redis.parse_column_row(result_with_rows(3)).empty());
}

TEST(DefaultSqlAnswers, RenameUsesTheEngineStyle) {
  EXPECT_EQ(MinimalProvider(ProviderEngine::Sqlite).build_rename_table_sql("main", "a", "b"),
            "ALTER TABLE \"a\" RENAME TO \"b\"");
  EXPECT_EQ(MinimalProvider(ProviderEngine::MySql).build_rename_table_sql("shop", "a", "b"),
            "RENAME TABLE `shop`.`a` TO `shop`.`b`");
}

TEST(DefaultSqlAnswers, StructureLabels) {
  EXPECT_EQ(MinimalProvider(ProviderEngine::Sqlite).structure_log_labels("main", "users"),
            (StructureLogLabels{"SHOW FULL COLUMNS, INDEXES, FOREIGN KEYS FROM `main`.`users`",
                                "-- TABLE INFO: users"}));
}

}  // namespace
}  // namespace quillmere

namespace quillmere {
namespace {

TEST(DefaultStatementAnswers, PagingEligibilityAndOwnLimit) {
  const testing::MinimalProvider provider(ProviderEngine::Postgres);
  const std::pair<const char*, PagingEligibility> cases[] = {
      {"SELECT * FROM t", PagingEligibility::Eligible},
      {"SELECT * FROM t FOR UPDATE", PagingEligibility::Eligible},
      {"SELECT * FROM t LIMIT 5", PagingEligibility::HasOwnLimit},
      {"SELECT 1; SELECT 2", PagingEligibility::NotPageable},
      {"SELECT 1 LIMIT 1; SELECT 2", PagingEligibility::HasOwnLimit},
      {"UPDATE t SET a = 1", PagingEligibility::NotPageable},
      {"", PagingEligibility::NotPageable},
  };
  for (const auto& [sql, expected] : cases) {
    EXPECT_EQ(provider.paging_eligibility(sql), expected) << sql;
  }
  EXPECT_TRUE(provider.has_row_limit("SELECT * FROM t FETCH FIRST 3 ROWS ONLY"));
  EXPECT_FALSE(provider.has_row_limit("SELECT * FROM (SELECT * FROM t LIMIT 1) s"));
}

TEST(DefaultStatementAnswers, ClassificationInTheEnginesDialect) {
  const testing::MinimalProvider provider(ProviderEngine::Postgres);
  EXPECT_EQ(provider.classify_statement("SELECT 1"), (StatementClassification{true, StatementKind::Read}));
  EXPECT_EQ(provider.classify_statement("DELETE FROM t").kind, StatementKind::Write);
  EXPECT_EQ(provider.classify_statement("garbage ((").kind, StatementKind::Unknown);
}

}  // namespace
}  // namespace quillmere
