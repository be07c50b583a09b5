// How long the provider waits on the server, on the local server and through a proxy that stops
// relaying: the core's own commands end at the reply deadline, a user's statement runs as long as
// the server computes, and a cancel stops a statement whenever it arrives (while the run waits
// for a pooled connection, before the statement reached the server, or mid-statement).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <regex>
#include <thread>

#include "domain/database/cancel_report.h"
#include "domain/database/column_info.h"
#include "domain/database/query_canceller.h"
#include "domain/database/query_result.h"
#include "domain/database/table_list_entry.h"
#include "domain/database/typed_param.h"
#include "pg_fixture.h"
#include "providers/database/postgres/pg_client_error.h"
#include "providers/database/postgres/pg_connect_options.h"
#include "providers/database/postgres/pg_connection_internal.h"
#include "providers/database/postgres/pg_pool.h"
#include "support/delaying_proxy.h"

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Several times the deadlines below, so that a loaded machine cannot fail the bounds.
constexpr auto kMargin = 10s;

const std::regex kServerAddress(R"(@([^:/@]+):(\d+))");

// The test server's host and port in `url` ("...@host:port/..."), for a proxy in front of it.
struct ServerAddress {
  std::string host;
  std::uint16_t port = 0;
};

std::optional<ServerAddress> server_address(const std::string& url) {
  std::smatch parts;
  if (!std::regex_search(url, parts, kServerAddress)) return std::nullopt;
  return ServerAddress{parts[1].str(), static_cast<std::uint16_t>(std::stoi(parts[2].str()))};
}

// `url` with its server address replaced by the proxy's.
std::string through_proxy(const std::string& url, const testing::DelayingProxy& proxy) {
  return std::regex_replace(url, kServerAddress, "@127.0.0.1:" + std::to_string(proxy.port()));
}

class PgWaits : public testing::PgProviderTest {
 protected:
  ProviderConnectionConfig with_deadline(std::chrono::milliseconds deadline) {
    ProviderConnectionConfig config;
    config.server_reply_deadline = deadline;
    return config;
  }

  // The number of server sessions running a statement that contains `marker`, once they have
  // had up to 5 s to end.
  long running_with(const std::string& marker) {
    const std::string sql =
        "SELECT count(*)::int FROM pg_stat_activity WHERE state = 'active' AND query LIKE '%" + marker +
        "%' AND pid <> pg_backend_pid()";
    long left = 0;
    for (const auto deadline = Clock::now() + 5s; Clock::now() < deadline;) {
      left = provider_->execute_read(sql, {}).rows.cell_json(0, 0).get<long>();
      if (left == 0) break;
      std::this_thread::sleep_for(50ms);
    }
    return left;
  }
};

// The AppError a call throws; none when it returned.
std::optional<AppError> failure_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const AppError& error) {
    return error;
  }
  return std::nullopt;
}

std::string deadline_text(long long ms) {
  return "within the reply deadline (" + std::to_string(ms) + " ms)";
}

TEST_F(PgWaits, TheCoresOwnStatementEndsAtTheDeadlineAndTheUsersRunsOn) {
  auto provider = connect(with_deadline(400ms));
  // The user's statement (the default, and a tracked one) computes past the deadline.
  EXPECT_EQ(provider->execute_read("SELECT pg_sleep(1.2), 1 AS one", {}).rows.cell_json(0, 1), 1);
  EXPECT_EQ(
      provider->execute_read_tracked("w-user", "SELECT pg_sleep(1.2), 2 AS two", {}).rows.cell_json(0, 1), 2);

  const std::string marker = schema() + "_core";
  provider->set_statement_source(StatementSource::Core);
  const auto asked = Clock::now();
  const std::optional<AppError> error =
      failure_of([&] { provider->execute_read("SELECT pg_sleep(30) AS " + marker, {}); });
  EXPECT_LT(Clock::now() - asked, kMargin);
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->is(AppErrorKind::CONN_011)) << error->code() << ": " << error->message();
  EXPECT_NE(error->message().find(deadline_text(400)), std::string::npos) << error->message();
  // The statement was cancelled on the server, and the next command gets a working connection.
  EXPECT_EQ(running_with(marker), 0);
  EXPECT_EQ(provider->execute_read("SELECT 3", {}).rows.cell_json(0, 0), 3);
  provider->set_statement_source(StatementSource::User);
}

TEST_F(PgWaits, EveryCommandOfTheCoreOnAStalledLinkEndsAtTheDeadline) {
  const std::string url = *testing::pg_test_url();
  const std::optional<ServerAddress> server = server_address(url);
  ASSERT_TRUE(server) << url;
  testing::DelayingProxy proxy(server->host, server->port, 0ms);
  const std::string through = through_proxy(url, proxy);
  ProviderConnectionConfig config = with_deadline(500ms);
  config.min_connections = 1;
  // Past the margin: a new connection's handshake must end at the reply deadline, not at this.
  config.acquire_timeout = 30s;
  PostgresProvider provider{ProviderConnectionConfig{}};
  provider.connect_with_config(through + "?sslmode=require", config);

  const struct {
    const char* name;
    std::function<void()> call;
  } commands[] = {
      {"list_tables", [&] { provider.list_tables(std::string("postgres"), false); }},
      {"get_table_columns", [&] { provider.get_table_columns(std::string("pg_catalog"), "pg_class"); }},
      {"estimate_table_row_count",
       [&] { provider.estimate_table_row_count(std::string("pg_catalog"), "pg_class"); }},
      {"test_connection", [&] { provider.test_connection(); }},
      {"a row page",
       [&] {
         provider.set_statement_source(StatementSource::Core);
         provider.execute_read_with_pagination("SELECT * FROM pg_class", {}, 10, 0);
       }},
  };
  for (const auto& command : commands) {
    proxy.set_stalled(true);
    const auto asked = Clock::now();
    const std::optional<AppError> error = failure_of(command.call);
    provider.set_statement_source(StatementSource::User);
    EXPECT_LT(Clock::now() - asked, kMargin) << command.name;
    ASSERT_TRUE(error) << command.name;
    EXPECT_NE(error->message().find(deadline_text(500)), std::string::npos)
        << command.name << ": " << error->message();
    proxy.set_stalled(false);
    EXPECT_EQ(provider.execute_read("SELECT 1", {}).rows.cell_json(0, 0), 1) << command.name;
  }
  // The first ping drops the pooled connection; the second opens a new one, whose handshake the
  // server never answers: it ends at the deadline too, not at the acquire time-out.
  proxy.set_stalled(true);
  for (const char* ping : {"on the open connection", "on a new connection"}) {
    const auto asked = Clock::now();
    EXPECT_FALSE(provider.ping()) << ping;
    EXPECT_LT(Clock::now() - asked, kMargin) << ping;
  }
  const std::optional<AppError> opening =
      failure_of([&] { provider.list_tables(std::string("postgres"), false); });
  ASSERT_TRUE(opening);
  EXPECT_TRUE(opening->is(AppErrorKind::CONN_011)) << opening->code() << ": " << opening->message();
  EXPECT_NE(opening->message().find(deadline_text(500)), std::string::npos) << opening->message();
  proxy.set_stalled(false);
  EXPECT_TRUE(provider.ping());
}

// The lookups the provider makes on its own around a user's statement (the types of its columns,
// the server's text of values it cannot decode) end at the deadline when the server stops
// answering just then, although the user's statement itself is not bounded; a plain and a
// tracked read report it alike. A tracked read that then needs a new connection, whose
// handshake the server never answers, ends at the deadline with the same error.
TEST_F(PgWaits, TheLookupsAroundAUsersStatementEndAtTheDeadline) {
  provider_->execute_write("CREATE TYPE " + schema() + ".mood AS ENUM ('calm', 'busy')", {});
  const std::string url = *testing::pg_test_url();
  const std::optional<ServerAddress> server = server_address(url);
  ASSERT_TRUE(server) << url;
  const struct {
    const char* name;
    std::string statement;
    const char* stalls_at;  // a text only that lookup sends
  } lookups[] = {
      {"a type", "SELECT 'calm'::" + schema() + ".mood AS m", "FROM pg_type WHERE oid"},
      {"a table column's domain", "SELECT relname FROM pg_class LIMIT 1", "unnest($1::oid[]"},
      {"a value's server text", "SELECT 'a b'::tsvector AS v", "SELECT $1"},
  };
  const struct {
    const char* name;
    std::function<void(PostgresProvider&, const std::string&)> read;
  } reads[] = {
      {"plain", [](PostgresProvider& provider, const std::string& sql) { provider.execute_read(sql, {}); }},
      {"tracked", [](PostgresProvider& provider,
                     const std::string& sql) { provider.execute_read_tracked("w-lookup", sql, {}); }},
  };
  for (const auto& read : reads) {
    for (const auto& lookup : lookups) {
      const std::string name = std::string(read.name) + ", " + lookup.name;
      testing::DelayingProxy proxy(server->host, server->port, 0ms);
      PostgresProvider provider{ProviderConnectionConfig{}};
      provider.connect_with_config(through_proxy(url, proxy) + "?sslmode=disable", with_deadline(500ms));
      proxy.stall_when_sent(lookup.stalls_at);
      // The second read finds the stalled connection dropped and opens a new one.
      for (const char* connection : {"", " on a new connection"}) {
        const auto asked = Clock::now();
        const std::optional<AppError> error = failure_of([&] { read.read(provider, lookup.statement); });
        EXPECT_LT(Clock::now() - asked, kMargin) << name << connection;
        ASSERT_TRUE(error) << name << connection;
        EXPECT_TRUE(error->is(AppErrorKind::CONN_011)) << name << connection << ": " << error->code();
        EXPECT_NE(error->message().find(deadline_text(500)), std::string::npos)
            << name << connection << ": " << error->message();
      }
    }
  }
}

// An acquire checks idle connections one after another; on a server that stopped answering each
// check waits out the reply deadline, and the acquire stops at its own time-out instead of
// trying the whole pool.
TEST_F(PgWaits, AnAcquireStopsCheckingIdleConnectionsAtItsTimeOut) {
  const std::string url = *testing::pg_test_url();
  const std::optional<ServerAddress> server = server_address(url);
  ASSERT_TRUE(server) << url;
  testing::DelayingProxy proxy(server->host, server->port, 0ms);
  PgConnectOptions options =
      build_pg_connect_options(through_proxy(url, proxy) + "?sslmode=disable", ProviderConnectionConfig{});
  options.reply_deadline = 700ms;
  ClientPoolSettings settings;
  settings.min_connections = 12;
  settings.max_connections = 12;
  settings.acquire_timeout = 1000ms;
  settings.idle_probe_threshold = idle_probe_threshold_new();
  settings.idle_probe_threshold->store(0);  // every idle connection is checked before it is lent
  const std::shared_ptr<PgPool> pool = PgPool::open(options, settings);
  std::this_thread::sleep_for(10ms);
  proxy.set_stalled(true);
  const auto asked = Clock::now();
  std::optional<SqlClientErrorKind> failed;
  try {
    pool->acquire();
  } catch (const PgClientFailure& failure) {
    failed = failure.client().kind;
  }
  // Checking every connection would take 12 x 700 ms; the time-out and one check past it, 1.7 s.
  EXPECT_LT(Clock::now() - asked, 5s);
  EXPECT_EQ(failed, SqlClientErrorKind::PoolTimeout);
}

// A COPY would wait for data the provider never gives: it is refused at once, and the connection
// it left mid-copy is not lent again.
TEST_F(PgWaits, ACopyIsRefusedInsteadOfWaitingForItsData) {
  for (const char* copy : {"COPY (SELECT 1) TO STDOUT", "COPY (SELECT 1) TO STDOUT", "SELECT 1"}) {
    const bool refused = std::string(copy).rfind("COPY", 0) == 0;
    auto run = std::async(std::launch::async, [&] { return provider_->execute_write(copy, {}); });
    ASSERT_EQ(run.wait_for(kMargin), std::future_status::ready) << copy;
    EXPECT_EQ(failure_of([&] { run.get(); }).has_value(), refused) << copy;
  }
}

// A run waiting for the pool's only connection, held by a clone's statement, answers its cancel
// at once; the statement holding the connection goes on until it is cancelled itself.
TEST_F(PgWaits, ACancelWhileWaitingForAPooledConnectionAnswersAtOnce) {
  ProviderConnectionConfig one;
  one.min_connections = 1;
  one.max_connections = 1;
  one.acquire_timeout = 60s;
  auto provider = connect(one);
  std::unique_ptr<DatabaseProvider> clone = provider->clone_shared();
  ASSERT_NE(clone, nullptr);
  const std::shared_ptr<QueryCanceller> canceller = provider->query_canceller();
  auto holding = std::async(std::launch::async,
                            [&] { return clone->execute_read_tracked("w-hold", "SELECT pg_sleep(60)", {}); });
  std::this_thread::sleep_for(300ms);
  auto waiting = std::async(std::launch::async,
                            [&] { return provider->execute_read_tracked("w-wait", "SELECT 1", {}); });
  ASSERT_EQ(waiting.wait_for(300ms), std::future_status::timeout);

  const auto asked = Clock::now();
  EXPECT_EQ(canceller->cancel("w-wait").outcome, CancelOutcome::Requested);
  ASSERT_EQ(waiting.wait_for(kMargin), std::future_status::ready);
  EXPECT_LT(Clock::now() - asked, 3s);
  const std::optional<AppError> cancelled = failure_of([&] { waiting.get(); });
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->is(AppErrorKind::QUERY_002)) << cancelled->code() << ": " << cancelled->message();
  EXPECT_EQ(holding.wait_for(0ms), std::future_status::timeout);

  EXPECT_EQ(canceller->cancel("w-hold").outcome, CancelOutcome::Requested);
  ASSERT_EQ(holding.wait_for(kMargin), std::future_status::ready);
  EXPECT_TRUE(failure_of([&] { holding.get(); }));
  EXPECT_EQ(provider->execute_read("SELECT 1", {}).rows.cell_json(0, 0), 1);
}

// A cancel sent the moment the run is registered reaches the server before the statement does
// (the server drops a cancel while it waits for the next message); sent later it lands
// mid-statement. Either way the statement stops.
TEST_F(PgWaits, ACancelStopsTheStatementWhenEverItArrives) {
  const std::shared_ptr<QueryCanceller> canceller = provider_->query_canceller();
  const std::string marker = schema() + "_race";
  // A read that computes before its one row, and a stream whose rows keep coming.
  const std::function<void(const QueryId&)> counting = [&](const QueryId& id) {
    provider_->execute_read_tracked(
        id, "SELECT count(*) AS " + marker + " FROM generate_series(1, 400000000)", {});
  };
  const std::function<void(const QueryId&)> streaming = [&](const QueryId& id) {
    provider_->execute_read_streaming(
        "SELECT g AS " + marker + " FROM generate_series(1, 2000000000) g", {}, 1000,
        [](const QueryResult&) {}, id);
  };
  const struct {
    const char* name;
    const std::function<void(const QueryId&)>& run;
    std::chrono::milliseconds after;
    int rounds;
  } cases[] = {{"a read, at registration", counting, 0ms, 12},
               {"a read, mid-statement", counting, 1500ms, 2},
               {"a stream, at registration", streaming, 0ms, 6}};
  for (const auto& c : cases) {
    for (int round = 0; round < c.rounds; ++round) {
      const std::string id = std::string("w-race-") + std::to_string(round);
      auto run = std::async(std::launch::async, [&] { c.run(id); });
      std::this_thread::sleep_for(c.after);
      CancelReport report;
      for (const auto deadline = Clock::now() + 5s; Clock::now() < deadline;) {
        report = canceller->cancel(id);
        if (report.outcome != CancelOutcome::NotTracked) break;
      }
      EXPECT_EQ(report.outcome, CancelOutcome::Requested) << c.name << " round " << round;
      ASSERT_EQ(run.wait_for(kMargin), std::future_status::ready) << c.name << " round " << round;
      EXPECT_TRUE(failure_of([&] { run.get(); })) << c.name << " round " << round;
      EXPECT_EQ(running_with(marker), 0) << c.name;
    }
  }
}

}  // namespace
}  // namespace quillmere
