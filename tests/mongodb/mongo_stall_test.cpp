#include <gtest/gtest.h>

#include <future>

#include "domain/database/cancel_report.h"
#include "domain/database/database_schema.h"
#include "domain/database/query_canceller.h"
#include "domain/database/table_info.h"
#include "domain/database/table_list_entry.h"
#include "domain/database/table_structure.h"
#include "mongodb/mongo_fixture.h"
#include "support/delaying_proxy.h"
#include "support/expect_app_error.h"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kDeadline = 500ms;

std::unique_ptr<MongoDbProvider> connect_with_deadline(const MongoPeer& peer) {
  ProviderConnectionConfig config;
  config.server_reply_deadline = kDeadline;
  return connect_mongo(peer.url("shop"), config);
}

// Waits (bounded) until the peer has received a command named `name`.
bool received(const MongoPeer& peer, const std::string& name) {
  for (int i = 0; i < 200; ++i) {
    if (!peer.commands(name).empty()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// A server that never answers: a user's statement waits past the deadline of the core's own
// commands, and a cancel through the canceller (no provider call involved) ends it at once with
// QUERY_002; the next command runs on a fresh connection.
TEST(MongoStalls, ACancelEndsAStatementTheServerNeverAnswers) {
  QM_REQUIRE_MONGO_PEER();
  struct Case {
    const char* name;
    std::function<void(MongoDbProvider&, const QueryId&)> run;
  };
  const Case cases[] = {
      {"tracked read",
       [](MongoDbProvider& p, const QueryId& id) { p.execute_read_tracked(id, "db.c.find()", {}); }},
      {"streamed read",
       [](MongoDbProvider& p, const QueryId& id) {
         p.execute_read_streaming(
             "db.c.find()", {}, 10, [](QueryResult) {}, id);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MongoPeer peer(MongoPeer::Options{.seeds = {"shop.c:3"}, .hostile = "silent"});
    auto provider = connect_with_deadline(peer);
    const std::shared_ptr<QueryCanceller> canceller = provider->query_canceller();
    ASSERT_TRUE(canceller);
    auto running = std::async(std::launch::async, [&] {
      try {
        c.run(*provider, "q1");
        return std::string("no error");
      } catch (const AppError& error) {
        return error.code();
      }
    });
    ASSERT_TRUE(received(peer, "find"));
    // Three times the deadline: a user's statement is not cut by it.
    EXPECT_EQ(running.wait_for(3 * kDeadline), std::future_status::timeout);
    EXPECT_EQ(canceller->cancel("q1").outcome, CancelOutcome::Requested);
    ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(running.get(), "QUERY_002");
    EXPECT_EQ(canceller->cancel("q1").outcome, CancelOutcome::NotTracked);
    EXPECT_EQ(provider->execute_read("db.c.countDocuments({})", {}).rows.cell_json(0, 0), 3);
  }
}

// A statement the server never answers holds only its own client: the database listing and a
// count from a clone of the provider answer meanwhile, and a close ends the stalled statement.
TEST(MongoStalls, AStalledStatementHoldsOnlyItsOwnClient) {
  QM_REQUIRE_MONGO_PEER();
  MongoPeer peer(MongoPeer::Options{.seeds = {"shop.c:3"}, .hostile = "silent"});
  auto provider = connect_with_deadline(peer);
  auto clone = provider->clone_shared();
  ASSERT_TRUE(clone);
  auto running = std::async(std::launch::async, [&] {
    try {
      provider->execute_read_tracked("q-stalled", "db.c.find()", {});
      return std::string("no error");
    } catch (const AppError& error) {
      return error.code();
    }
  });
  ASSERT_TRUE(received(peer, "find"));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(clone->list_databases().empty());
  EXPECT_EQ(clone->execute_read("db.c.countDocuments({})", {}).rows.cell_json(0, 0), 3);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(running.wait_for(0s), std::future_status::timeout);
  provider->query_canceller()->stop_all();
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(running.get(), "QUERY_002");
}

// The core's own commands end after the deadline with CONN_011 naming it.
TEST(MongoStalls, ABrowseCommandTheServerNeverAnswersEndsAtTheDeadline) {
  QM_REQUIRE_MONGO_PEER();
  MongoPeer peer(MongoPeer::Options{.seeds = {"shop.c:3"}, .hostile = "silent"});
  auto provider = connect_with_deadline(peer);
  const auto started = std::chrono::steady_clock::now();
  expect_app_error(
      [&] { provider->list_tables(std::nullopt, false); }, AppErrorKind::CONN_011,
      "Connection lost - the MongoDB server sent no reply within 500 ms; the connection was closed "
      "and the next command opens a new one");
  EXPECT_LT(std::chrono::steady_clock::now() - started, kDeadline + 3s);
  EXPECT_EQ(provider->execute_read("db.c.countDocuments({})", {}).rows.cell_json(0, 0), 3);
}

// A page of rows is the core's own read: a server that never answers its find ends it at the
// deadline, as a browse, not as a user's statement.
TEST(MongoStalls, ARowPageTheServerNeverAnswersEndsAtTheDeadline) {
  QM_REQUIRE_MONGO_PEER();
  MongoPeer peer(MongoPeer::Options{.seeds = {"shop.c:3"}, .hostile = "silent"});
  auto provider = connect_with_deadline(peer);
  const auto started = std::chrono::steady_clock::now();
  provider->set_statement_source(StatementSource::CoreRead);
  expect_app_error(
      [&] { provider->execute_read_with_pagination("db.c.find({})", {}, 100, 0); }, AppErrorKind::CONN_011,
      "Connection lost - the MongoDB server sent no reply within 500 ms; the connection was closed "
      "and the next command opens a new one");
  provider->set_statement_source(StatementSource::User);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(provider->execute_read("db.c.countDocuments({})", {}).rows.cell_json(0, 0), 3);
}

// A link that stops carrying anything, the driver's own server checks included: every core read
// ends at the deadline counted from its start. A retry of the read would wait for the server to be
// found again, past the deadline.
TEST(MongoStalls, EveryCoreReadOnAStalledLinkEndsAtTheDeadline) {
  QM_REQUIRE_MONGO_PEER();
  struct Case {
    const char* name;
    std::function<void(MongoDbProvider&)> run;
  };
  const Case cases[] = {
      {"databases", [](MongoDbProvider& p) { p.list_databases(); }},
      {"collections", [](MongoDbProvider& p) { p.list_tables(std::nullopt, false); }},
      {"collection info", [](MongoDbProvider& p) { p.get_table_info(std::nullopt, "c"); }},
      {"row estimate", [](MongoDbProvider& p) { p.estimate_table_row_count(std::nullopt, "c"); }},
      {"structure", [](MongoDbProvider& p) { p.get_table_structure(std::nullopt, "c"); }},
      {"schema", [](MongoDbProvider& p) { p.list_schema_objects("shop"); }},
      {"row page",
       [](MongoDbProvider& p) {
         p.set_statement_source(StatementSource::CoreRead);
         p.execute_read_with_pagination("db.c.find({})", {}, 100, 0);
       }},
      {"row stream",
       [](MongoDbProvider& p) {
         p.execute_open_table_stream(
             "db.c.find({})", {}, 10, [](QueryResult) {}, std::nullopt);
       }},
  };
  MongoPeer peer(MongoPeer::Options{.seeds = {"shop.c:3"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DelayingProxy proxy("127.0.0.1", static_cast<std::uint16_t>(peer.port()), 0ms);
    ProviderConnectionConfig config;
    config.server_reply_deadline = kDeadline;
    auto provider = connect_mongo("mongodb://127.0.0.1:" + std::to_string(proxy.port()) + "/shop", config);
    proxy.set_stalled(true);
    const auto started = std::chrono::steady_clock::now();
    expect_app_error([&] { c.run(*provider); }, AppErrorKind::CONN_011,
                     "Connection lost - the MongoDB server sent no reply within 500 ms; the connection was "
                     "closed and the next command opens a new one");
    EXPECT_LT(std::chrono::steady_clock::now() - started, kDeadline + 3s);
  }
}

// A connect over a link that stopped carrying anything (the next browse after a stalled one opens
// a new connection) ends at the deadline too: the driver's server checks still waiting on that link
// are left to end alone.
TEST(MongoStalls, AConnectOnAStalledLinkEndsAtTheDeadline) {
  QM_REQUIRE_MONGO_PEER();
  MongoPeer peer(MongoPeer::Options{.seeds = {"shop.c:3"}});
  DelayingProxy proxy("127.0.0.1", static_cast<std::uint16_t>(peer.port()), 0ms);
  proxy.set_stalled(true);
  ProviderConnectionConfig config;
  config.server_reply_deadline = kDeadline;
  const auto started = std::chrono::steady_clock::now();
  try {
    connect_mongo("mongodb://127.0.0.1:" + std::to_string(proxy.port()) + "/shop", config);
    ADD_FAILURE() << "the connect answered";
  } catch (const AppError& error) {
    EXPECT_EQ(error.code(), "CONN_001") << error.message();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, kDeadline + 3s);
}

// A user's statement waits for its reply to begin as long as it takes, but a reply that has begun
// and then stalls ends after the deadline too.
TEST(MongoStalls, AUserStatementWhoseReplyStallsHalfwayEndsAtTheDeadline) {
  QM_REQUIRE_MONGO_PEER();
  MongoPeer peer(MongoPeer::Options{.seeds = {"shop.c:3"}, .hostile = "half-reply"});
  auto provider = connect_with_deadline(peer);
  const auto started = std::chrono::steady_clock::now();
  expect_app_error(
      [&] { provider->execute_read("db.c.find()", {}); }, AppErrorKind::CONN_011,
      "Connection lost - the MongoDB server sent no reply within 500 ms; the connection was closed "
      "and the next command opens a new one");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(provider->execute_read("db.c.countDocuments({})", {}).rows.cell_json(0, 0), 3);
}

}  // namespace
}  // namespace quillmere::testing
