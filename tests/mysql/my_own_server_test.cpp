/*
 * Checks TLS verification and the loss of a server against a MariaDB the test starts itself, since
 * stopping the shared one would break other suites. SetUp starts a fresh server for each test,
 * tls() builds the query string that names this server's CA, and connect() opens a provider with
 * default settings. One test compares two verify modes on the same certificate; the other stops
 * the server under a live provider.
 */
#include <gtest/gtest.h>

#include "domain/database/provider_connection_config.h"
#include "domain/database/query_result.h"
#include "my_fixture.h"
#include "providers/database/runtime/url_builder.h"
#include "support/expect_app_error.h"
#include "support/test_servers.h"
#include "temp_my_server.h"

namespace quillmere {
namespace {

class MyOwnServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::TempMyServer::available()) {
      // FAIL and GTEST_SKIP both return from SetUp, so a missing mariadbd is an error under CI and
      // a skip elsewhere; in neither case does the test body run with a null server_.
      if (testing::running_under_ci()) FAIL() << "mariadbd is not installed";
      GTEST_SKIP() << "mariadbd is not installed";
    }
    server_ = std::make_unique<testing::TempMyServer>();
  }
  std::unique_ptr<MysqlProvider> connect(const std::string& url) {
    auto provider = std::make_unique<MysqlProvider>(ProviderConnectionConfig{});
    provider->connect_with_config(url, ProviderConnectionConfig{});
    return provider;
  }
  std::string tls(const char* mode) const {
    // The CA path is encoded so that a character such as '&' in it cannot end the parameter.
    return std::string("?ssl-mode=") + mode + "&ssl-ca=" + percent_encode_component(server_->ca().string());
  }
  std::unique_ptr<testing::TempMyServer> server_;
};

// VERIFY_CA checks the chain only, as a tunnel reaches the server under another name;
// VERIFY_IDENTITY also checks the name.
TEST_F(MyOwnServerTest, VerifyCaChecksTheChainButNotTheHostName) {
  auto provider = connect(server_->url(tls("VERIFY_CA")));
  // Ssl_version is empty on an unencrypted session, so a non-empty value in the second column
  // shows that TLS is in use.
  EXPECT_FALSE(provider->execute_read("SHOW STATUS LIKE 'Ssl_version'", {})
                   .rows.cell_json(0, 1)
                   .get<std::string>()
                   .empty());
  try {
    connect(server_->url(tls("VERIFY_IDENTITY")));
    ADD_FAILURE() << "a certificate for another host name was accepted";
  } catch (const AppError& error) {
    EXPECT_EQ(error.code(), "CONN_001");
    EXPECT_TRUE(error.message().ends_with("otherwise check the CA certificate and verify mode."))
        << error.message();
  }
}

TEST_F(MyOwnServerTest, AStoppedServerReadsAsALostConnection) {
  auto provider = connect(server_->url());
  EXPECT_TRUE(provider->ping());
  server_->stop();
  // A lost server makes ping answer false rather than throw, while the reads below must throw.
  EXPECT_FALSE(provider->ping());
  // Runs the read once without values and once with a bound 1, so both statement paths must report
  // the loss the same way.
  for (const bool prepared : {false, true}) {
    const ParamList params = prepared ? ParamList{TypedParam{std::int32_t{1}}} : ParamList{};
    testing::expect_app_error([&] { provider->execute_read(prepared ? "SELECT ?" : "SELECT 1", params); },
                              AppErrorKind::CONN_011, "Connection lost - the database server is unreachable");
  }
}

}  // namespace
}  // namespace quillmere
