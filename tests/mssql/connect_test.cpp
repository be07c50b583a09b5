#include <gtest/gtest.h>

#include "mssql/mssql_peer_fixture.h"
#include "providers/database/factory.h"
#include "support/error/app_error.h"

using namespace quillmere;
using nlohmann::json;

namespace {

ProviderConnectionConfig quick(std::uint32_t min, std::chrono::seconds timeout = std::chrono::seconds(1)) {
  ProviderConnectionConfig c;
  c.min_connections = min;
  c.acquire_timeout = timeout;
  return c;
}

std::string connect_error(const std::string& url, const ProviderConnectionConfig& config) {
  SqlServerProvider p(config);
  try {
    p.connect_with_config(url, config);
  } catch (const AppError& e) {
    EXPECT_EQ(e.code(), "CONN_001");
    EXPECT_FALSE(p.is_connected());
    return e.message();
  }
  ADD_FAILURE() << "connected";
  return {};
}

TEST(MssqlConnect, ConnectsThroughTheFactoryAndProvesThePool) {
  MssqlPeerFixture f;
  ProviderRequest request;
  request.database_type = DatabaseType::Mssql;
  request.connection_string = f.url();
  ProviderHandle handle = create_provider(std::move(request));
  auto provider = handle->lock();
  EXPECT_TRUE(provider->is_connected());
  EXPECT_EQ(provider->display_name(), "MSSQL");
  EXPECT_NE(provider->query_canceller(), nullptr);
  EXPECT_TRUE(provider->ping());
  ASSERT_EQ(f.events("login").size(), 1u);
  EXPECT_EQ(f.events("login")[0]["database"], "master");
  EXPECT_EQ(f.statements(), (std::vector<std::string>{"SELECT 1", "SELECT 1"}));
  provider->disconnect();
  provider->disconnect();
  EXPECT_FALSE(provider->is_connected());
  EXPECT_FALSE(provider->ping());
}

TEST(MssqlConnect, ABadStringKeepsTheNewSettingsAndTheEarlierPool) {
  MssqlPeerFixture f;
  auto provider = f.connect();
  ProviderConnectionConfig other;
  other.max_connections = 3;
  try {
    provider->connect_with_config("postgres://qm:qmpass@127.0.0.1", other);
    FAIL() << "connected";
  } catch (const AppError& e) {
    EXPECT_EQ(e.code(), "CONN_001");
    EXPECT_EQ(e.message(), "MSSQL connection string must start with sqlserver://");
  }
  EXPECT_EQ(provider->config().max_connections, 3u);
  EXPECT_TRUE(provider->is_connected());
  EXPECT_TRUE(provider->ping());
}

TEST(MssqlConnect, ARefusedPortFailsInThePoolBuildOrTheCheckOut) {
  const std::string url =
      "sqlserver://qm:qmpass@127.0.0.1:" + std::to_string(refused_port()) + "?encrypt=off";
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(connect_error(url, quick(1)).rfind("Failed to create MSSQL connection pool: ", 0), 0u);
  // Attempts are repeated until the connect time-out has passed.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
  EXPECT_EQ(connect_error(url, quick(0)).rfind("Failed to establish MSSQL connection: ", 0), 0u);
}

// The whole handshake ends at the connect time-out, and a server that sends nothing of it for the
// reply deadline has stalled, whichever comes first.
TEST(MssqlConnect, AStalledHandshakeEndsAtItsDeadline) {
  const struct {
    std::chrono::seconds acquire_timeout;
    std::chrono::milliseconds reply_deadline;
    const char* shown;
  } cases[] = {
      {std::chrono::seconds(2), std::chrono::seconds(30), "did not complete within 2s"},
      {std::chrono::seconds(30), std::chrono::milliseconds(500), "the server sent nothing for 500ms"},
  };
  for (const auto& c : cases) {
    MssqlPeerFixture f(json{{"prelogin", {{"encryption", "not_supported"}, {"stall_ms", 6000}}}});
    ProviderConnectionConfig config = quick(1, c.acquire_timeout);
    config.server_reply_deadline = c.reply_deadline;
    const auto started = std::chrono::steady_clock::now();
    const std::string message = connect_error(f.url(), config);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << c.shown;
    EXPECT_EQ(message.rfind("Failed to create MSSQL connection pool: ", 0), 0u) << message;
    EXPECT_NE(message.find(c.shown), std::string::npos) << message;
  }
}

// Only what can succeed on a second try is tried again: a refused login (which could trip a
// lockout policy) and a server that breaks the protocol are answered after one attempt.
TEST(MssqlConnect, OnlyAFailureThatCanPassIsRetried) {
  const json bad_password = {{"login", {{"user", "qm"}, {"password", "other"}}}};
  const json disabled = {
      {"login",
       {{"user", "qm"},
        {"password", "qmpass"},
        {"fail", {{"number", 18470}, {"class", 14}, {"message", "Login failed: disabled."}}}}}};
  const std::vector<std::pair<json, std::string>> cases = {
      {bad_password, "Login failed for user 'qm'."},
      {disabled, "Login failed: disabled."},
  };
  for (const auto& [connection, shown] : cases) {
    MssqlPeerFixture f(connection);
    const auto started = std::chrono::steady_clock::now();
    const std::string message = connect_error(f.url(), quick(1, std::chrono::seconds(3)));
    EXPECT_NE(message.find(shown), std::string::npos) << message;
    EXPECT_EQ(f.events("login").size(), 1u) << shown;
    // Answered without waiting out the connect time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500)) << shown;
  }
}

json routed_to(uint16_t port) {
  return {{"login",
           {{"user", "qm"}, {"password", "qmpass"}, {"route", {{"host", "127.0.0.1"}, {"port", port}}}}}};
}

std::string url_of(const MssqlPeerFixture& f) {
  return "sqlserver://qm:qmpass@127.0.0.1:" + std::to_string(f.peer->port()) + "?encrypt=off";
}

TEST(MssqlConnect, ARoutingAnswerIsFollowedOnceOnly) {
  MssqlPeerFixture server;
  MssqlPeerFixture router(routed_to(server.peer->port()));
  SqlServerProvider p(quick(1));
  p.connect_with_config(url_of(router), quick(1));
  EXPECT_TRUE(p.ping());
  EXPECT_EQ(server.events("login").size(), 1u);

  MssqlPeerFixture second_router(routed_to(server.peer->port()));
  MssqlPeerFixture first_router(routed_to(second_router.peer->port()));
  const std::string message = connect_error(url_of(first_router), quick(1));
  EXPECT_NE(message.find("alternative address"), std::string::npos) << message;
  EXPECT_EQ(server.events("login").size(), 1u);
}

TEST(MssqlConnect, RefusesPoolSettingsThePoolCannotHold) {
  MssqlPeerFixture f;
  ProviderConnectionConfig zero_max;
  zero_max.max_connections = 0;
  ProviderConnectionConfig zero_timeout;
  zero_timeout.acquire_timeout = std::chrono::seconds(0);
  ProviderConnectionConfig min_above;
  min_above.min_connections = 5;
  min_above.max_connections = 2;
  const std::pair<ProviderConnectionConfig, const char*> cases[] = {
      {zero_max, "max_connections"}, {zero_timeout, "acquire_timeout"}, {min_above, "min_connections"}};
  for (const auto& [config, setting] : cases) {
    SqlServerProvider p(config);
    try {
      p.connect_with_config(f.url(), config);
      ADD_FAILURE() << setting;
    } catch (const AppError& e) {
      EXPECT_EQ(e.code(), "VALID_001");
      EXPECT_NE(e.message().find(setting), std::string::npos) << e.message();
    }
  }
  EXPECT_TRUE(f.events("login").empty());
}

}  // namespace
