/*
 * Runs statements on a SQLite connection and watches two things: when its cached metadata is
 * dropped and who may use it while a transaction is open. The metadata tests never look into the
 * cache. They read the registry's two counters for the connection before and after a step and
 * compare them. Commands go through the app, while the transaction and post-cancel tests also
 * drive the pool and the service directly.
 */
#include <thread>

#include "providers/database/runtime/column_registry.h"
#include "providers/database/runtime/pool_provider.h"
#include "query_app_fixture.h"
#include "services/database/database_service.h"
#include "services/database/execute/post_cancel_check.h"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

class UpkeepTest : public QueryAppTest {
 protected:
  // The body runs after id_ is set, which run() needs to address the new connection.
  UpkeepTest() : id_(add_sqlite()) { run("CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT)"); }

  Json run(const std::string& sql, Json options = nullptr) {
    return ok("db_queries_execute", {{"connectionId", id_}, {"query", sql}, {"options", options}});
  }

  // The connection's two registry counters: {connection generation, change generation}.
  std::pair<std::uint64_t, std::uint64_t> generations() {
    // The shared lock is held over both lookups, so the pair is one reading. A connection without
    // an entry counts as 0, which makes its first increment visible as a rise.
    ColumnRegistry& registry = services_->database->registry();
    std::shared_lock lock(registry.generations_mutex);
    auto of = [&](const std::map<std::string, std::uint64_t>& map) {
      auto found = map.find(id_);
      return found == map.end() ? std::uint64_t{0} : found->second;
    };
    return {of(registry.connection_generations), of(registry.change_generations)};
  }

  // Waits (bounded) until the counters differ from `before`.
  std::pair<std::uint64_t, std::uint64_t> generations_after(std::pair<std::uint64_t, std::uint64_t> before) {
    // Gives up after 500 sleeps of 10 ms, about 5 s, and then returns the unchanged pair, so the
    // caller's own expectation fails instead of the test hanging. It returns as soon as either
    // counter moves.
    for (int i = 0; i < 500 && generations() == before; ++i) std::this_thread::sleep_for(10ms);
    return generations();
  }

  std::string id_;
};

TEST_F(UpkeepTest, OnlySchemaChangingStatementsDropCachedMetadata) {
  run("SELECT * FROM t", {{"tableContext", {{"database", "main"}, {"table", "t"}}}});
  // Taken after the read with a table context, so only the later statements are measured.
  const auto start = generations();
  run("SELECT * FROM t");
  run("INSERT INTO t VALUES (1, 'x')");
  EXPECT_EQ(generations(), start);
  run("ALTER TABLE t ADD COLUMN c TEXT");
  EXPECT_GT(generations().first, start.first);
  EXPECT_EQ(generations().second, start.second);
}

TEST_F(UpkeepTest, TableContextMarksKeyColumns) {
  run("INSERT INTO t VALUES (7, 'x'), (9, 'y')");
  const Json result =
      run("SELECT a, b FROM t ORDER BY a", {{"tableContext", {{"database", "main"}, {"table", "t"}}}});
  EXPECT_EQ(result["columns"][0]["primaryKey"], true);
  EXPECT_EQ(result["columns"][1]["primaryKey"], false);
}

TEST_F(UpkeepTest, AnotherSessionsOpenTransactionRefusesTypedStatements) {
  pool_->lease(id_, "session-a");
  pool_get_provider(*pool_, id_)->lock()->begin_transaction();
  const Json typed = {{"userAuthored", true}, {"sessionId", "session-b"}};
  const Json refused =
      failure("db_queries_execute", {{"connectionId", id_}, {"query", "SELECT 1"}, {"options", typed}});
  EXPECT_EQ(refused["code"], "TX_001");
  EXPECT_EQ(refused["message"], "Transaction is already active");
  // The holder's own typed statement runs, and so does one from session-b that is not marked as
  // typed. The batch below is refused until the rollback.
  run("SELECT 1", {{"userAuthored", true}, {"sessionId", "session-a"}});
  run("SELECT 1", {{"userAuthored", false}, {"sessionId", "session-b"}});
  EXPECT_EQ(failure("db_queries_execute_in_transaction",
                    {{"connectionId", id_}, {"queries", {"SELECT 1"}}})["code"],
            "TX_001");
  pool_get_provider(*pool_, id_)->lock()->rollback_transaction();
  EXPECT_EQ(
      ok("db_queries_execute_in_transaction", {{"connectionId", id_}, {"queries", {"SELECT 1"}}})["success"],
      true);
}

TEST_F(UpkeepTest, PostCancelCheckEndsByItsDeadlineOrByTheStatementsKind) {
  services_->database->set_post_cancel_deadline(50ms);
  // The provider-side cancel never returns: at the deadline everything of the connection goes.
  auto before = generations();
  spawn_post_cancel_check(services_->database, id_, "SELECT 1", CancelToken());
  auto after = generations_after(before);
  EXPECT_GT(after.first, before.first);
  EXPECT_GT(after.second, before.second);

  // Longer than the roughly 5 s that generations_after() waits, so a change seen there comes from
  // the fired token and not from the deadline.
  services_->database->set_post_cancel_deadline(10s);
  CancelToken done;
  done.fire();
  before = after;
  spawn_post_cancel_check(services_->database, id_, "SELECT 1", done);
  after = generations_after(before);
  EXPECT_EQ(after.first, before.first);  // a cancelled read keeps the metadata
  EXPECT_GT(after.second, before.second);

  before = after;
  spawn_post_cancel_check(services_->database, id_, "ALTER TABLE t ADD COLUMN d TEXT", done);
  after = generations_after(before);
  // The wait above may end on the change counter alone, so this one goes on until the connection
  // counter has moved too.
  for (int i = 0; i < 500 && after.first == before.first; ++i) {
    std::this_thread::sleep_for(10ms);
    after = generations();
  }
  EXPECT_GT(after.first, before.first);
}

}  // namespace
}  // namespace quillmere::testing
