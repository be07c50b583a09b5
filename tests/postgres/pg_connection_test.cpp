#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "domain/database/query_result.h"
#include "domain/database/typed_param.h"
#include "pg_test_env.h"
#include "providers/database/factory.h"
#include "providers/database/postgres/postgres_provider.h"
#include "support/expect_app_error.h"
#include "support/result_rows_json.h"
#include "temp_pg_server.h"

namespace quillmere {
namespace {

using testing::expect_app_error;

ProviderTlsClientIdentity identity(const testing::TempPgServer& server, std::string key,
                                   std::string password) {
  ProviderTlsClientIdentity id;
  id.client_cert = server.client_cert().string();
  id.client_key = std::move(key);
  id.client_key_password = std::move(password);
  return id;
}

AppError connect_error(PostgresProvider& provider, const std::string& url,
                       ProviderConnectionConfig config = {}) {
  try {
    provider.connect_with_config(url, std::move(config));
  } catch (const AppError& error) {
    return error;
  }
  ADD_FAILURE() << "connect succeeded";
  return AppError::from_kind(AppErrorKind::SYS_009);
}

TEST(PgConnection, FactoryBuildsEachFlavour) {
  const struct {
    DatabaseType type;
    const char* name;
    bool pinned;
  } cases[] = {{DatabaseType::Postgresql, "PostgreSQL", true},
               {DatabaseType::Cockroachdb, "CockroachDB", false},
               {DatabaseType::Redshift, "Redshift", false}};
  for (const auto& c : cases) {
    const ProviderRegistration* registration = builtin_provider_registry().find(c.type);
    ASSERT_NE(registration, nullptr);
    ProviderBuild build;
    build.database_type = c.type;
    std::unique_ptr<DatabaseProvider> provider = registration->construct(std::move(build));
    EXPECT_EQ(provider->display_name(), c.name);
    EXPECT_EQ(provider->pinned_import_flag(), c.pinned);
    EXPECT_TRUE(provider->postgres_family_flag());
    EXPECT_FALSE(provider->is_connected());
    EXPECT_EQ(provider->clone_shared(), nullptr);
  }
}

TEST(PgConnection, UnconnectedProviderRefusesWork) {
  PostgresProvider provider{ProviderConnectionConfig{}};
  expect_app_error([&] { provider.ping(); }, AppErrorKind::CONN_008, "Not connected to database");
  expect_app_error([&] { provider.test_connection(); }, AppErrorKind::CONN_008, "Not connected to database");
  expect_app_error([&] { provider.execute_write("SELECT 1", {}); }, AppErrorKind::CONN_008,
                   "Not connected to database");
  expect_app_error([&] { provider.begin_transaction(); }, AppErrorKind::CONN_008,
                   "Not connected to database");
  provider.disconnect();
  provider.disconnect();
}

TEST(PgConnection, MalformedStringFailsBeforeNetworkAndKeepsNewSettings) {
  PostgresProvider provider{ProviderConnectionConfig{}};
  ProviderConnectionConfig config;
  config.max_connections = 3;
  const AppError error = connect_error(provider, "postgresql://h:notaport:/x?bad", config);
  EXPECT_TRUE(error.is(AppErrorKind::CONN_001));
  EXPECT_EQ(error.message().rfind("Invalid connection string: ", 0), 0u) << error.message();
  EXPECT_EQ(provider.config().max_connections, 3u);
  EXPECT_FALSE(provider.is_connected());
}

TEST(PgConnection, ConnectsPingsAndDisconnects) {
  QM_REQUIRE_PG_URL();
  PostgresProvider provider{ProviderConnectionConfig{}};
  provider.connect(*testing::pg_test_url());
  EXPECT_TRUE(provider.is_connected());
  EXPECT_TRUE(provider.ping());
  provider.test_connection();
  std::unique_ptr<DatabaseProvider> copy = provider.clone_shared();
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->is_connected());
  expect_app_error([&] { copy->begin_transaction(); }, AppErrorKind::CONN_008, "Not connected to database");
  provider.disconnect();
  EXPECT_FALSE(provider.is_connected());
  expect_app_error([&] { provider.ping(); }, AppErrorKind::CONN_008, "Not connected to database");
}

TEST(PgConnection, WrongPasswordIsAuthenticationFailure) {
  QM_REQUIRE_PG_URL();
  std::string url = *testing::pg_test_url();
  url.replace(url.find(":qmpass@"), 8, ":wrong@");
  PostgresProvider provider{ProviderConnectionConfig{}};
  const AppError error = connect_error(provider, url + "?sslmode=require");
  EXPECT_TRUE(error.is(AppErrorKind::CONN_012)) << error.code();
  EXPECT_EQ(error.message().rfind("Failed to create connection pool: ", 0), 0u) << error.message();
  EXPECT_NE(error.message().find("password authentication failed for user \"qm\""), std::string::npos)
      << error.message();
  EXPECT_EQ(error.message().find("28P01"), std::string::npos) << error.message();
}

TEST(PgConnection, EachTlsModeConnectsAsLibpqDefinesIt) {
  QM_REQUIRE_PG_URL();
  const auto ca = testing::pg_test_ca();
  ASSERT_TRUE(ca) << "QM_TEST_PG_CA is not set";
  const struct {
    std::string query;
    bool encrypted;
  } cases[] = {{"sslmode=disable", false},
               {"sslmode=prefer", true},
               {"sslmode=require", true},
               {"sslmode=verify-ca&sslrootcert=" + *ca, true},
               {"sslmode=verify-full&sslrootcert=" + *ca, true}};
  for (const auto& c : cases) {
    PostgresProvider provider{ProviderConnectionConfig{}};
    provider.connect(*testing::pg_test_url() + "?" + c.query);
    const QueryResult result =
        provider.execute_read("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()", {});
    EXPECT_EQ(result.rows.cell_json(0, 0), c.encrypted) << c.query;
  }
}

TEST(PgConnection, VerifyFullWithTheCaAndWithAWrongCa) {
  QM_REQUIRE_PG_URL();
  const auto ca = testing::pg_test_ca();
  ASSERT_TRUE(ca) << "QM_TEST_PG_CA is not set";
  {
    PostgresProvider provider{ProviderConnectionConfig{}};
    provider.connect(*testing::pg_test_url() + "?sslmode=verify-full&sslrootcert=" + *ca);
    const QueryResult result =
        provider.execute_read("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()", {});
    ASSERT_EQ(result.rows.size(), 1u);
    EXPECT_EQ(result.rows.cell_json(0, 0), true);
  }
  testing::TempDir dir;
  const std::string other = (dir.path() / "other.crt").string();
  ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=other "
                         "-keyout " +
                         (dir.path() / "other.key").string() + " -out " + other + " 2>/dev/null")
                            .c_str()),
            0);
  PostgresProvider provider{ProviderConnectionConfig{}};
  const AppError error =
      connect_error(provider, *testing::pg_test_url() + "?sslmode=verify-full&sslrootcert=" + other);
  EXPECT_TRUE(error.is(AppErrorKind::CONN_001)) << error.code();
  EXPECT_NE(
      error.message().find(" - TLS could not be established. If the server does not support TLS, set the SSL "
                           "mode to 'disable' or 'prefer'; otherwise check the CA certificate and verify "
                           "mode."),
      std::string::npos)
      << error.message();
}

class PgOwnServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::pg_test_url() || !testing::TempPgServer::available()) return;
    server_ = std::make_unique<testing::TempPgServer>();
  }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override {
    QM_REQUIRE_PG_URL();
    ASSERT_NE(server_, nullptr) << "PostgreSQL 15 binaries are missing";
  }
  static std::unique_ptr<testing::TempPgServer> server_;
};
std::unique_ptr<testing::TempPgServer> PgOwnServer::server_;

std::string cert_url(const testing::TempPgServer& server) {
  return "postgresql://qmcert@127.0.0.1:" + std::to_string(server.port()) +
         "/qm?sslmode=verify-full&sslrootcert=" + server.ca().string();
}

TEST_F(PgOwnServer, EncryptedClientKeyWithTheRightPassphraseAuthenticates) {
  ProviderConnectionConfig config;
  config.tls_client_identity = identity(*server_, server_->client_key_encrypted().string(), "right-pass");
  PostgresProvider provider{ProviderConnectionConfig{}};
  provider.connect_with_config(cert_url(*server_), config);
  const QueryResult result = provider.execute_read("SELECT current_user::text", {});
  EXPECT_EQ(result.rows.cell_json(0, 0), "qmcert");
  // The transaction connection is opened with the same key.
  provider.begin_transaction();
  provider.rollback_transaction();
}

TEST_F(PgOwnServer, EncryptedClientKeyWithAWrongPassphraseFailsWithTheKeyMessage) {
  ProviderConnectionConfig config;
  config.tls_client_identity = identity(*server_, server_->client_key_encrypted().string(), "wrong-pass");
  PostgresProvider provider{ProviderConnectionConfig{}};
  const AppError error = connect_error(provider, cert_url(*server_), config);
  EXPECT_TRUE(error.is(AppErrorKind::VALID_007)) << error.code();
  EXPECT_TRUE(error.message() == "wrong passphrase or unsupported cipher for the encrypted client key" ||
              error.message() ==
                  "failed to decrypt the client key - check the passphrase and that the key is "
                  "encrypted PKCS#8")
      << error.message();
}

TEST_F(PgOwnServer, UnencryptedClientKeyWithoutPassphraseGoesToLibpqAsAFile) {
  ProviderConnectionConfig config;
  config.tls_client_identity = identity(*server_, server_->client_key().string(), "");
  PostgresProvider provider{ProviderConnectionConfig{}};
  provider.connect_with_config(cert_url(*server_), config);
  EXPECT_TRUE(provider.ping());
}

TEST_F(PgOwnServer, UnreadableKeyFileIsAnIoError) {
  ProviderConnectionConfig config;
  config.tls_client_identity = identity(*server_, "/nonexistent/key.pem", "pass");
  PostgresProvider provider{ProviderConnectionConfig{}};
  const AppError error = connect_error(provider, cert_url(*server_), config);
  EXPECT_TRUE(error.is(AppErrorKind::SYS_001)) << error.code();
  EXPECT_EQ(error.message().rfind("Failed to read TLS client key '/nonexistent/key.pem': ", 0), 0u)
      << error.message();
}

// Last in this suite: it stops the server.
TEST_F(PgOwnServer, ZStoppedServerMakesPingFalseAndReadsConnectionLost) {
  PostgresProvider provider{ProviderConnectionConfig{}};
  provider.connect(server_->url());
  ASSERT_TRUE(provider.ping());
  server_->stop();
  EXPECT_FALSE(provider.ping());
  const auto lost = [&](const std::function<void()>& read) {
    expect_app_error(read, AppErrorKind::CONN_011, "Connection lost - the database server is unreachable");
  };
  lost([&] { provider.execute_read("SELECT 1", {}); });
  lost([&] { provider.execute_read_with_pagination("SELECT 1", {}, 10, 0); });
  lost([&] { provider.execute_read_streaming("SELECT 1", {}, 10, [](const QueryResult&) {}, {}); });
}

}  // namespace
}  // namespace quillmere
