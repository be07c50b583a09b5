#include <gtest/gtest.h>

#include "domain/database/explain_result.h"
#include "oracle/oracle_fixture.h"
#include "providers/database/factory.h"
#include "providers/database/oracle/oracle_provider.h"
#include "support/expect_app_error.h"

namespace quillmere::testing {
namespace {

ProviderBuild build_for(const OracleFakeClient& client, std::uint32_t major = 23) {
  ProviderBuild build;
  build.database_type = DatabaseType::Oracle;
  build.driver_dir = client.client_dir;
  build.oracle_client_major = major;
  return build;
}

TEST(OracleProvider, IdentityAndCapabilities) {
  OracleFakeClient client;
  OracleProvider provider(build_for(client, 19), client.runtime);
  EXPECT_EQ(provider.display_name(), "Oracle");
  EXPECT_EQ(provider.sql_dialect(), SqlDialect::Oracle);
  const std::vector<std::pair<const char*, bool>> answers = {
      {"supports_schemas", provider.supports_schemas()},
      {"supports_transactions", provider.supports_transactions()},
      {"!supports_transactional_ddl", !provider.supports_transactional_ddl()},
      {"ddl_commits_implicitly", provider.ddl_commits_implicitly()},
      {"is_sql", provider.is_sql()},
      {"supports_open_table_streaming", provider.supports_open_table_streaming()},
      {"open_table_stream_flag", provider.open_table_stream_flag()},
      {"!pinned_import_flag", !provider.pinned_import_flag()},
      {"!is_key_value_store", !provider.is_key_value_store()},
      {"!postgres_family_flag", !provider.postgres_family_flag()},
      {"no redis extension", provider.as_redis_extension() == nullptr},
      {"no clone", provider.clone_shared() == nullptr},
      {"not connected", !provider.is_connected()},
  };
  for (const auto& [name, holds] : answers) EXPECT_TRUE(holds) << name;
  // The library location is major 23's whatever this connection asked for.
  EXPECT_EQ(provider.client_library_location(), describe_oracle_client_library(23));
  expect_app_error([&] { provider.explain("SELECT 1 FROM DUAL"); }, AppErrorKind::RES_003,
                   "Operation not supported");
  EXPECT_TRUE(client.driver->calls().empty());
}

TEST(OracleProvider, TheFactoryKnowsOracleWithItsThreeClientMajors) {
  EXPECT_TRUE(is_provider_supported(DatabaseType::Oracle));
  EXPECT_EQ(driver_requirement_for_type(DatabaseType::Oracle), describe_oracle_client_library(23));
  for (const std::uint32_t major : {19u, 11u, 23u}) {
    EXPECT_EQ(driver_requirement_for_version(DatabaseType::Oracle, major),
              describe_oracle_client_library(major));
  }
  EXPECT_EQ(driver_requirement_for_version(DatabaseType::Oracle, 7), std::nullopt);
}

TEST(OracleProvider, ConnectPingReconnectAndDisconnect) {
  OracleFakeClient client;
  OracleProvider provider(build_for(client), client.runtime);
  provider.connect("oracle://scott:tiger@dbhost:1522/svc");
  EXPECT_TRUE(provider.is_connected());
  EXPECT_TRUE(provider.ping());
  provider.test_connection();
  EXPECT_EQ(client.driver->last_credentials()->connect_string, "//dbhost:1522/svc");

  // A failed reconnect keeps the session that was there.
  client.driver->fail_connect("OCI Error: ORA-12541: TNS:no listener");
  expect_app_error([&] { provider.connect("oracle://dbhost/other"); }, AppErrorKind::CONN_001,
                   "Failed to connect to Oracle: OCI Error: ORA-12541: TNS:no listener");
  expect_app_error([&] { provider.connect("oracle://dbhost"); }, AppErrorKind::CONN_001,
                   "Oracle connection string is missing a service name");
  EXPECT_TRUE(provider.ping());
  EXPECT_EQ(client.driver->open_sessions(), 1u);

  provider.disconnect();
  EXPECT_FALSE(provider.is_connected());
  EXPECT_FALSE(provider.ping());
  EXPECT_EQ(client.driver->open_sessions(), 0u);
  provider.disconnect();  // never fails
}

TEST(OracleProvider, WithoutAClientFolderTheConnectSaysToDownloadTheDriver) {
  OracleFakeClient client;
  ProviderBuild build = build_for(client);
  build.driver_dir.reset();
  OracleProvider provider(std::move(build), client.runtime);
  expect_app_error(
      [&] { provider.connect("oracle://dbhost/svc"); }, AppErrorKind::CONN_001,
      "Oracle Instant Client is not installed - download the driver on the connection form before "
      "connecting");
  EXPECT_FALSE(provider.is_connected());
}

}  // namespace
}  // namespace quillmere::testing
