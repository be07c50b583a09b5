/*
 * Pins down small facts about the shared database records: type names and their order, the kind
 * reported for each parameter value, and the settings used by a plain connect.
 */
#include <gtest/gtest.h>

#include "domain/database/database_type.h"
#include "domain/database/provider_connection_config.h"
#include "domain/database/typed_param.h"
#include "minimal_provider.h"

namespace quillmere {
namespace {

TEST(DatabaseType, NamesInOrder) {
  const char* expected[] = {"postgresql", "cockroachdb", "redshift", "mysql",   "mariadb",   "sqlite",
                            "mssql",      "oracle",      "redis",    "mongodb", "cassandra", "elasticsearch",
                            "clickhouse", "neo4j",       "dynamodb", "influxdb"};
  // The enumerator's value is the array index, so 9 must give "mongodb". The bound comes from
  // kDatabaseTypeCount, so a new type needs a new entry in the array.
  for (std::uint8_t i = 0; i < kDatabaseTypeCount; ++i) {
    EXPECT_EQ(database_type_name(static_cast<DatabaseType>(i)), expected[i]);
  }
}

TEST(TypedParam, KindFollowsTheColumnKindCodes) {
  EXPECT_EQ(TypedParam{}.kind(), ParamKind::Null);
  EXPECT_EQ(TypedParam{std::string("x")}.kind(), ParamKind::String);
  EXPECT_EQ(TypedParam{ParamDecimal{"1.5"}}.kind(), ParamKind::Decimal);
  EXPECT_EQ(TypedParam{ParamBytes{}}.kind(), ParamKind::Bytes);
  EXPECT_EQ(TypedParam{ParamEjson{Json::object()}}.kind(), ParamKind::Ejson);
  EXPECT_EQ(param_kind_json_name(ParamKind::Decimal), "decimal");
  EXPECT_EQ(static_cast<int>(ParamKind::String), 7);
  TypedParam nested{ParamArray{{TypedParam{std::int64_t{1}}, TypedParam{true}}}};
  EXPECT_EQ(nested.kind(), ParamKind::Array);
  EXPECT_EQ(nested, (TypedParam{ParamArray{{TypedParam{std::int64_t{1}}, TypedParam{true}}}}));
  // Only the second nested element differs, so this fails if equality stops at the array's kind or
  // length.
  EXPECT_NE(nested, (TypedParam{ParamArray{{TypedParam{std::int64_t{1}}, TypedParam{false}}}}));
}

TEST(DatabaseProvider, ConnectUsesTheDefaultSettings) {
  testing::MinimalProvider provider(ProviderEngine::Sqlite);
  // The one-argument connect comes from the base class and ends up in connect_with_config, where
  // MinimalProvider records the string and settings.
  provider.connect("sqlite://x");
  EXPECT_EQ(provider.last_connect, "sqlite://x");
  EXPECT_EQ(provider.config(), ProviderConnectionConfig{});
}

}  // namespace
}  // namespace quillmere
