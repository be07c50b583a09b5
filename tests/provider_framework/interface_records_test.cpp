#include <gtest/gtest.h>

#include "domain/database/database_type.h"
#include "domain/database/provider_connection_config.h"
#include "domain/database/typed_param.h"
#include "minimal_provider.h"

namespace quillmere {
namespace {

TEST(DatabaseType, NamesInOrder) {
  const char* expected[] = {"postgresql", "cockroachdb", "redshift",      "mysql",
                            "mariadb",    "sqlite",      "mssql",         "oracle",
                            "redis",      "mongodb",     "cassandra",     "elasticsearch",
                            "clickhouse", "neo4j",       "dynamodb",      "influxdb"};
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
  EXPECT_EQ(nested, nested);
}

TEST(ProviderConnectionConfig, DefaultsAreTheSharedDefaults) {
  const ProviderConnectionConfig config;
  EXPECT_FALSE(config.tls.has_value());
  EXPECT_FALSE(config.tls_client_identity.has_value());
  EXPECT_EQ(config.min_connections, 1U);
  EXPECT_EQ(config.max_connections, 10U);
  EXPECT_FALSE(config.validate_on_borrow);
  EXPECT_EQ(config.acquire_timeout, std::chrono::seconds(10));
  EXPECT_EQ(config.max_lifetime, std::chrono::seconds(1800));
  EXPECT_EQ(config.idle_timeout, std::chrono::seconds(600));
  EXPECT_TRUE(config.options.empty());
}

TEST(DatabaseProvider, ConnectUsesTheDefaultSettings) {
  testing::MinimalProvider provider(ProviderEngine::Sqlite);
  provider.connect("sqlite://x");
  EXPECT_EQ(provider.last_connect, "sqlite://x");
  EXPECT_EQ(provider.config(), ProviderConnectionConfig{});
}

}  // namespace
}  // namespace quillmere
