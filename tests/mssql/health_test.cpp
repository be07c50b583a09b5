#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "domain/database/query_result.h"
#include "mssql/mssql_peer_fixture.h"
#include "providers/database/mssql/mssql_pool_internal.h"
#include "support/delaying_proxy.h"
#include "support/error/app_error.h"

using namespace quillmere;
using nlohmann::json;
namespace asio = boost::asio;

namespace {

ProviderConnectionConfig one_connection() {
  ProviderConnectionConfig c;
  c.min_connections = 1;
  c.max_connections = 1;
  c.acquire_timeout = std::chrono::seconds(2);
  return c;
}

std::string write_error(SqlServerProvider& p, const std::string& sql, std::string* reason = nullptr) {
  try {
    p.execute_write(sql, {});
  } catch (const AppError& e) {
    if (reason) *reason = e.detail("reason").value_or("");
    return e.code() + " " + e.message();
  }
  return "ok";
}

TEST(MssqlHealth, AnOrdinaryErrorKeepsTheConnectionAFatalOneClosesIt) {
  MssqlPeerFixture f(
      json{{"rules",
            {rule("UPDATE bad", {{"error", {{"number", 547}, {"class", 16}, {"message", "conflict"}}}}),
             rule("UPDATE fatal", {{"error", {{"number", 824}, {"class", 20}, {"message", "io"}}}})}}});
  auto p = f.connect(one_connection());
  EXPECT_EQ(write_error(*p, "UPDATE bad"),
            "QUERY_004 Update execution failed: Server error 547 (severity 16): conflict");
  EXPECT_EQ(p->execute_write("UPDATE t SET a = 1", {}), 1u);
  EXPECT_EQ(f.events("login").size(), 1u);
  std::string reason;
  EXPECT_EQ(write_error(*p, "UPDATE fatal", &reason),
            "CONN_011 Connection lost - the database server is unreachable");
  EXPECT_EQ(reason, "io");  // the server's own message
  EXPECT_EQ(p->execute_write("UPDATE t SET a = 1", {}), 1u);
  EXPECT_EQ(f.events("login").size(), 2u);
}

// A server that stops half-way through a response, without closing, is given up at the read
// deadline: the statement fails as a lost connection, and the next one logs in afresh.
TEST(MssqlHealth, AResponseThatStallsHalfWayLosesItsConnection) {
  MssqlPeerFixture f(json{{"rules", {rule("UPDATE stall", {{"done_counts", {1}}, {"stall_ms", 20000}})}}});
  ProviderConnectionConfig config = one_connection();
  config.server_reply_deadline = std::chrono::milliseconds(300);
  SqlServerProvider p(config);
  p.connect_with_config(f.url(), config);
  const auto started = std::chrono::steady_clock::now();
  std::string reason;
  EXPECT_EQ(write_error(p, "UPDATE stall", &reason),
            "CONN_011 Connection lost - the database server is unreachable");
  EXPECT_EQ(reason, "no response for 0.3 s");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(p.execute_write("UPDATE t SET a = 1", {}), 1u);
  EXPECT_EQ(f.events("login").size(), 2u);
}

// The health ping on a server that stops answering (a proxy that stops relaying) ends at the reply
// deadline, also once it has to log in on a new connection, instead of the connect time-out.
TEST(MssqlHealth, APingOnAStalledServerEndsAtTheReplyDeadline) {
  MssqlPeerFixture f;
  quillmere::testing::DelayingProxy proxy("127.0.0.1", f.peer->port(), std::chrono::milliseconds(0));
  ProviderConnectionConfig config;
  config.server_reply_deadline = std::chrono::milliseconds(1500);
  config.acquire_timeout = std::chrono::seconds(30);
  SqlServerProvider p(config);
  p.connect_with_config("sqlserver://qm:qmpass@127.0.0.1:" + std::to_string(proxy.port()) + "?encrypt=off",
                        config);
  ASSERT_TRUE(p.ping());
  proxy.set_stalled(true);
  for (const char* ping : {"on the open connection", "on a new connection"}) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(p.ping()) << ping;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15)) << ping;
  }
  proxy.set_stalled(false);
  EXPECT_TRUE(p.ping());
}

// The core's own reads answer at once: a server silent past the reply deadline is given up from
// the first byte. A user's statement may run long before its first byte and is waited for.
TEST(MssqlHealth, TheCoresOwnReadsAreBoundedFromTheFirstByteUserStatementsAreNot) {
  const json one_row = {
      {"results", {{{"columns", {{{"name", "name"}, {"type", "nvarchar(20)"}}}}, {"rows", {{"qm"}}}}}}};
  json slow_listing = one_row, slow_statement = one_row;
  slow_listing["delay_ms"] = 3000;
  slow_statement["delay_ms"] = 1000;
  MssqlPeerFixture f(json{{"rules",
                           {rule("SELECT name FROM sys.databases ORDER BY name", slow_listing),
                            rule("SELECT slow_user", slow_statement)}}});
  ProviderConnectionConfig config = one_connection();
  config.server_reply_deadline = std::chrono::milliseconds(300);
  auto p = f.connect(config);
  EXPECT_EQ(p->execute_read("SELECT slow_user", {}).rows.cell_json(0, 0), "qm");
  const auto started = std::chrono::steady_clock::now();
  try {
    p->list_databases();
    ADD_FAILURE() << "the listing waited for the silent server";
  } catch (const AppError& e) {
    EXPECT_EQ(e.code(), "CONN_011");
    EXPECT_EQ(e.detail("reason"), "no response for 0.3 s");
  }
  // Two attempts of 0.3 s and a fresh login, far below the server's 3 s of silence each.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
}

TEST(MssqlHealth, AfterARestartPingUsesAFreshConnectionAndSkipsOlderIdleOnes) {
  MssqlPeerFixture f;
  ProviderConnectionConfig config;
  config.min_connections = 3;
  auto p = f.connect(config);
  ASSERT_EQ(f.events("login").size(), 3u);
  f.peer->drop_connections();
  EXPECT_TRUE(p->ping());
  // One old connection failed its SELECT 1; the other old ones were passed over unasked (the
  // pool also opens replacements in the background).
  EXPECT_GE(f.events("login").size(), 4u);
  EXPECT_EQ(f.statements(), (std::vector<std::string>{"SELECT 1", "SELECT 1"}));
}

TEST(MssqlHealth, AnIdleConnectionIsCheckedOnlyPastSixtySeconds) {
  MssqlPeerFixture f;
  ManualClock clock;
  SqlServerProvider p(one_connection());
  p.set_pool_clock(clock.fn());
  p.connect_with_config(f.url(), one_connection());
  clock.advance(std::chrono::seconds(59));
  p.execute_write("UPDATE t SET a = 1", {});
  EXPECT_EQ(f.statements(), (std::vector<std::string>{"SELECT 1", "UPDATE t SET a = 1"}));
  clock.advance(std::chrono::seconds(61));
  p.execute_write("UPDATE t SET a = 2", {});
  EXPECT_EQ(f.statements(),
            (std::vector<std::string>{"SELECT 1", "UPDATE t SET a = 1", "SELECT 1", "UPDATE t SET a = 2"}));
  EXPECT_EQ(f.events("login").size(), 1u);
}

TEST(MssqlHealth, ValidateOnBorrowChecksEveryReuse) {
  MssqlPeerFixture f;
  ProviderConnectionConfig config = one_connection();
  config.validate_on_borrow = true;
  auto p = f.connect(config);
  p->execute_write("UPDATE t SET a = 1", {});
  // The connect's own check-out is checked too.
  EXPECT_EQ(f.statements(),
            (std::vector<std::string>{"SELECT 1", "SELECT 1", "SELECT 1", "UPDATE t SET a = 1"}));
}

TEST(MssqlHealth, ABatchDroppedWhileWritingPoisonsItsConnection) {
  MssqlPeerFixture f;
  auto p = f.connect(one_connection());
  auto pool = p->current_pool();
  const std::string huge = "SELECT '" + std::string(64 << 20, 'x') + "'";
  const std::string second = pool->block_on([&]() -> asio::awaitable<std::string> {
    using namespace asio::experimental::awaitable_operators;
    MssqlPooledConnection conn = co_await mssql_pool_get(pool);
    asio::steady_timer soon(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
    auto cut = [&]() -> asio::awaitable<void> {
      try {
        co_await mssql_run_batch(*conn, huge);
      } catch (...) {
      }
    };
    co_await (cut() || soon.async_wait(asio::use_awaitable));
    EXPECT_TRUE(conn->client->write_poisoned());
    try {
      co_await mssql_run_batch(*conn, "SELECT 1");
    } catch (const std::exception& e) {
      co_return e.what();
    }
    co_return "ran";
  });
  EXPECT_NE(
      second.find("connection was left in an inconsistent state by a cancelled write and can no longer be "
                  "used; open a new connection"),
      std::string::npos)
      << second;
  // Given back, it was closed: the next statement logs in again.
  p->execute_write("UPDATE t SET a = 1", {});
  EXPECT_EQ(f.events("login").size(), 2u);
}

TEST(MssqlHealth, ACheckOutWaitsForTheOnlyConnectionUntilTheTimeOut) {
  MssqlPeerFixture f;
  ProviderConnectionConfig config = one_connection();
  config.acquire_timeout = std::chrono::seconds(1);
  auto p = f.connect(config);
  p->begin_transaction();
  EXPECT_FALSE(p->ping());
  p->rollback_transaction();
  EXPECT_TRUE(p->ping());
}

}  // namespace
