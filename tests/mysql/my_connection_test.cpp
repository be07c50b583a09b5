#include <gtest/gtest.h>

#include <string>

#include "domain/database/provider_connection_config.h"
#include "domain/database/query_result.h"
#include "my_fixture.h"
#include "providers/database/runtime/url_builder.h"
#include "support/test_servers.h"

namespace quillmere {
namespace {

constexpr const char* kTlsHintEnd = "otherwise check the CA certificate and verify mode.";

// The AppError a connect throws; fails the test when it succeeds.
AppError connect_error(const std::string& url) {
  MysqlProvider provider{ProviderConnectionConfig{}};
  try {
    provider.connect_with_config(url, ProviderConnectionConfig{});
  } catch (const AppError& error) {
    return error;
  }
  ADD_FAILURE() << "connected: " << url;
  return AppError(AppErrorKind::SYS_001, "connected");
}

class MyConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QM_REQUIRE_TEST_SERVER(url_, "QM_TEST_MYSQL_URL");
    QM_REQUIRE_TEST_SERVER(ca_, "QM_TEST_MYSQL_CA");
  }
  // The shared server's URL with other credentials or TLS options.
  std::string url(const std::string& query, const std::string& password = "qmpass") const {
    std::string base = url_;
    base.replace(base.find(":qmpass@"), 8, ":" + percent_encode_component(password) + "@");
    return base + query;
  }
  std::string tls(const char* mode, const std::string& ca) const {
    return std::string("?ssl-mode=") + mode + "&ssl-ca=" + percent_encode_component(ca);
  }
  std::string url_;
  std::string ca_;
};

TEST_F(MyConnectionTest, VerifiedTlsConnectsEncrypted) {
  MysqlProvider provider{ProviderConnectionConfig{}};
  provider.connect_with_config(url(tls("VERIFY_IDENTITY", ca_)), ProviderConnectionConfig{});
  const QueryResult status = provider.execute_read("SHOW STATUS LIKE 'Ssl_version'", {});
  ASSERT_EQ(status.rows.size(), 1u);
  EXPECT_TRUE(status.rows.cell_json(0, 1).get<std::string>().starts_with("TLSv1"))
      << status.rows.cell_json(0, 1);
  EXPECT_TRUE(provider.ping());
}

// Each verifying mode refuses a server whose certificate another CA signed, with the TLS hint.
TEST_F(MyConnectionTest, AWrongCaIsRefusedWithTheTlsHint) {
  std::string other_ca;
  QM_REQUIRE_TEST_SERVER(other_ca, "QM_TEST_PG_CA");
  for (const char* mode : {"VERIFY_CA", "VERIFY_IDENTITY"}) {
    const AppError error = connect_error(url(tls(mode, other_ca)));
    EXPECT_EQ(error.code(), "CONN_001") << mode;
    EXPECT_TRUE(error.message().ends_with(kTlsHintEnd)) << mode << ": " << error.message();
  }
}

TEST_F(MyConnectionTest, TheModesWithoutVerificationConnectWithoutACa) {
  for (const char* query : {"?ssl-mode=REQUIRED", "?ssl-mode=PREFERRED", "?ssl-mode=DISABLED", ""}) {
    MysqlProvider provider{ProviderConnectionConfig{}};
    provider.connect_with_config(url(query), ProviderConnectionConfig{});
    const Json version = provider.execute_read("SHOW STATUS LIKE 'Ssl_version'", {}).rows.cell_json(0, 1);
    EXPECT_EQ(version == "", std::string(query) == "?ssl-mode=DISABLED") << query << ": " << version;
  }
}

// A refused login is CONN_012; neither message holds the password that was tried.
TEST_F(MyConnectionTest, AWrongPasswordIsAnAuthenticationErrorThatHidesThePassword) {
  const std::string tried = "Wr0ng-p@ss:word";
  const AppError error = connect_error(url(tls("VERIFY_IDENTITY", ca_), tried));
  EXPECT_EQ(error.code(), "CONN_012") << error.message();
  EXPECT_EQ(error.message().find(tried), std::string::npos) << error.message();
  EXPECT_EQ(error.message().find("Wr0ng"), std::string::npos) << error.message();
}

TEST_F(MyConnectionTest, MalformedUrlsNameTheirFault) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"postgresql://qm@127.0.0.1/qm", "Invalid connection string: it must start with mysql://"},
      {"mysql://qm@127.0.0.1:99999/qm",
       "Invalid connection string: the port must be a number from 1 to 65535"},
      {"mysql://qm@127.0.0.1/qm?ssl-mode=SOMETIMES",
       "Invalid connection string: unknown ssl-mode 'SOMETIMES' (use DISABLED, PREFERRED, REQUIRED, "
       "VERIFY_CA or "
       "VERIFY_IDENTITY)"},
      {"mysql://qm:se%2cret@127.0.0.1/qm?local-infile=1",
       "Invalid connection string: unknown option 'local-infile'"},
      {"mysql://qm:se%zzret@127.0.0.1/qm", "Invalid connection string: bad percent escape in the password"},
  };
  for (const auto& [bad, message] : cases) {
    const AppError error = connect_error(bad);
    EXPECT_EQ(error.code(), "CONN_001") << bad;
    EXPECT_EQ(error.message(), message) << bad;
  }
}

// The server may not make the client send a file of its choosing.
TEST_F(MyConnectionTest, LocalInfileIsOff) {
  MysqlProvider provider{ProviderConnectionConfig{}};
  provider.connect_with_config(url(tls("VERIFY_IDENTITY", ca_)), ProviderConnectionConfig{});
  try {
    provider.execute_write("LOAD DATA LOCAL INFILE '/etc/hostname' INTO TABLE mysql.user", {});
    ADD_FAILURE() << "LOCAL INFILE ran";
  } catch (const AppError& error) {
    EXPECT_NE(error.message().find("used command is not allowed"), std::string::npos) << error.message();
  }
}

// A read-only connection's sessions refuse writes on the server, pooled and held ones alike.
TEST_F(MyConnectionTest, AReadOnlyConnectionIsReadOnlyOnTheServer) {
  ProviderConnectionConfig config;
  config.read_only = true;
  MysqlProvider provider{config};
  provider.connect_with_config(url(tls("VERIFY_IDENTITY", ca_)), config);
  const auto refused = [&](const char* when) {
    try {
      provider.execute_write("UPDATE mysql.user SET max_connections = max_connections WHERE 1 = 0", {});
      ADD_FAILURE() << "a write ran " << when;
    } catch (const AppError& error) {
      EXPECT_NE(error.message().find("READ ONLY"), std::string::npos) << when << ": " << error.message();
    }
  };
  refused("on the pool");
  provider.begin_transaction();
  refused("in a transaction");
  provider.rollback_transaction();
  EXPECT_EQ(provider.execute_read("SELECT @@SESSION.tx_read_only", {}).rows.cell_json(0, 0), 1);
}

}  // namespace
}  // namespace quillmere
