#include "services/connections/connection_endpoint.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "domain/connections/connection_config_json.h"

namespace quillmere::testing {
namespace {

ConnectionConfig config(const std::string& json) { return connection_config_from_value(Json::parse(json)); }

ConnectionConfig with_option(const char* key, const std::string& value) {
  return config(R"({"type":"oracle","host":"h","database":"svc","options":{")" + std::string(key) + R"(":)" +
                value + "}}");
}

TEST(OracleOptions, AcceptedValuesAndDefaults) {
  struct Case {
    std::string value;
    std::uint32_t major;
  };
  const Case majors[] = {
      {"19", 19},       {R"("11")", 11}, {R"("  +23 ")", 23}, {"12", 23},
      {R"("abc")", 23}, {"-19", 23},     {"19.5", 23},        {R"("99999999999999999999")", 23}};
  for (const auto& c : majors) {
    EXPECT_EQ(read_oracle_instant_client_major(with_option("oracleInstantClientMajor", c.value)), c.major)
        << c.value;
  }
  EXPECT_EQ(read_oracle_instant_client_major(config(R"({"type":"oracle"})")), 23u);

  EXPECT_TRUE(read_oracle_allow_legacy_auth(with_option("oracleAllowLegacyAuth", "true")));
  EXPECT_TRUE(read_oracle_allow_legacy_auth(with_option("oracleAllowLegacyAuth", R"(" TRUE ")")));
  EXPECT_FALSE(read_oracle_allow_legacy_auth(with_option("oracleAllowLegacyAuth", R"("yes")")));
  EXPECT_FALSE(read_oracle_allow_legacy_auth(with_option("oracleAllowLegacyAuth", "1")));

  EXPECT_EQ(read_oracle_instant_client_dir(with_option("oracleInstantClientDir", R"(" /opt/ic ")")),
            "/opt/ic");
  EXPECT_EQ(read_oracle_instant_client_dir(with_option("oracleInstantClientDir", R"("  ")")), std::nullopt);

  const Connection oracle{.type = DatabaseType::Oracle,
                          .config = with_option("oracleInstantClientMajor", "19")};
  const PreparedConnectionEntry prepared = prepare_connection_entry(oracle, nullptr);
  EXPECT_EQ(prepared.entry.connection_string, "oracle://h:1521/svc");
  EXPECT_EQ(prepared.entry.oracle_client_major, 19u);
  EXPECT_FALSE(prepared.tunnel);
  EXPECT_FALSE(prepared.entry.tunnel_reopener);
  EXPECT_FALSE(
      prepare_connection_entry(
          Connection{.config = config(R"({"type":"postgresql","host":"h","database":"d"})")}, nullptr)
          .entry.oracle_client_major);
}

TEST(TlsProviderConfig, RedisAndPostgresBuilders) {
  const auto redis = [](const std::string& ssl) {
    return redis_tls_provider_config(config(R"({"type":"redis","host":"h","ssl":)" + ssl + "}"));
  };
  const auto require = redis(R"({"mode":"require","caCert":"/ca.pem"})");
  ASSERT_TRUE(require && require->tls);
  EXPECT_TRUE(require->tls->skip_verification);
  EXPECT_EQ(require->tls->ca_cert, "/ca.pem");
  EXPECT_FALSE(redis(R"({"mode":"verify-ca","caCert":"/ca.pem"})")->tls->skip_verification);
  EXPECT_FALSE(redis(R"({"mode":"require"})"));
  EXPECT_FALSE(redis(R"({"mode":"disable","caCert":"/ca.pem"})"));

  const auto pg = [](const std::string& ssl) {
    return postgres_client_key_provider_config(
        config(R"({"type":"postgresql","host":"h","ssl":)" + ssl + "}"));
  };
  const auto identity = pg(R"({"mode":"verify-full","clientKey":"/k.pem","clientKeyPassword":"pw"})");
  ASSERT_TRUE(identity && identity->tls_client_identity);
  EXPECT_EQ(identity->tls_client_identity->client_key, "/k.pem");
  EXPECT_EQ(identity->tls_client_identity->client_key_password, "pw");
  EXPECT_FALSE(pg(R"({"mode":"require","clientKey":"/k.pem","clientKeyPassword":""})"));
  EXPECT_FALSE(pg(R"({"mode":"require","clientKeyPassword":"pw"})"));
  // Redis TLS material never goes to a PostgreSQL provider, and the other way round.
  EXPECT_FALSE(
      redis_tls_provider_config(config(R"({"type":"postgresql","ssl":{"mode":"require","caCert":"/c"}})")));
}

TEST(TlsProviderConfig, ClickHouseGetsItsFilesAndAlwaysVerifies) {
  const auto clickhouse = [](const std::string& ssl) {
    return clickhouse_tls_provider_config(config(R"({"type":"clickhouse","host":"h","ssl":)" + ssl + "}"));
  };
  const auto files =
      clickhouse(R"({"mode":"require","caCert":"/ca.pem","clientCert":"/c.pem","clientKey":"/k.pem"})");
  ASSERT_TRUE(files && files->tls);
  EXPECT_EQ(*files->tls, (ProviderTlsConfig{"/ca.pem", "/c.pem", "/k.pem", false}));
  EXPECT_FALSE(clickhouse(R"({"mode":"require"})"));
  EXPECT_FALSE(clickhouse(R"({"mode":"disable","caCert":"/ca.pem"})"));
  const PreparedConnectionEntry prepared = prepare_connection_entry(
      Connection{.type = DatabaseType::Clickhouse,
                 .config = config(
                     R"({"type":"clickhouse","host":"h","ssl":{"mode":"verify-full","caCert":"/ca.pem"}})")},
      nullptr);
  ASSERT_TRUE(prepared.entry.config.tls);
  EXPECT_EQ(prepared.entry.config.tls->ca_cert, "/ca.pem");
  EXPECT_EQ(prepared.entry.connection_string.rfind("https://h:8443", 0), 0u)
      << prepared.entry.connection_string;
}

}  // namespace
}  // namespace quillmere::testing
