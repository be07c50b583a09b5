// The session a statement runs in: the current database, the state statements leave behind, and
// transactions opened outside the transaction commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "domain/database/column_info.h"
#include "domain/database/query_result.h"
#include "domain/database/table_info.h"
#include "domain/database/table_list_entry.h"
#include "my_fixture.h"

namespace quillmere {
namespace {

using namespace std::chrono_literals;

class MySessionTest : public testing::MyProviderTest {
 protected:
  // One pooled connection only: every statement runs in the same server session, so state left
  // by one statement would be seen by the next.
  std::unique_ptr<MysqlProvider> single_session() const {
    // With min and max both 1, the pool can neither grow nor spread statements over several
    // sessions.
    ProviderConnectionConfig config;
    config.min_connections = 1;
    config.max_connections = 1;
    return connect_here(config);
  }
};

struct LeftState {
  const char* name;
  const char* set;   // run by one command
  const char* read;  // run by the next: 1 when the setting did not survive
};

// Each case changes the session with one command and checks it with the next, where 1 means the
// change is gone. For LOCK TABLES the check reads a table that was not locked: a session still
// holding the lock would get an error there, so getting an answer at all shows the release.
TEST_F(MySessionTest, NoSessionSettingReachesTheNextStatement) {
  exec("CREATE TABLE locked (id INT)");
  exec("CREATE TABLE other (id INT)");
  // Named locks are shared by the whole server, so the test's database name keeps parallel runs
  // apart.
  const std::string lock = "'qm_lock_" + database_ + "'";
  const std::vector<LeftState> cases = {
      {"user variable", "SET @qm_left = 5", "SELECT @qm_left IS NULL"},
      {"sql_mode", "SET SESSION sql_mode = ''", "SELECT @@SESSION.sql_mode = @@GLOBAL.sql_mode"},
      {"character_set_results", "SET character_set_results = latin1",
       "SELECT @@character_set_results = 'utf8mb4'"},
      {"FOREIGN_KEY_CHECKS", "SET FOREIGN_KEY_CHECKS = 0", "SELECT @@FOREIGN_KEY_CHECKS = 1"},
      {"isolation level", "SET SESSION TRANSACTION ISOLATION LEVEL SERIALIZABLE",
       "SELECT @@SESSION.tx_isolation = @@GLOBAL.tx_isolation"},
      {"time zone", "SET time_zone = '+05:00'", "SELECT @@SESSION.time_zone = @@GLOBAL.time_zone"},
      {"LOCK TABLES", "LOCK TABLES locked WRITE", "SELECT COUNT(*) = 0 FROM other"},
  };
  auto provider = single_session();
  // Kept to compare at the end: the same id means the one session served every case.
  const Json session = scalar(*provider, "SELECT CONNECTION_ID()");
  for (const LeftState& left : cases) {
    SCOPED_TRACE(left.name);
    provider->execute_write(left.set, {});
    EXPECT_EQ(scalar(*provider, left.read), 1);
  }
  // A named lock taken by one statement is free for another client right after.
  provider->execute_read("SELECT GET_LOCK(" + lock + ", 0)", {});
  // IS_USED_LOCK gives the holder's connection id, or NULL when the lock is free, and is asked
  // here from the fixture's separate provider.
  EXPECT_EQ(scalar(*provider_, "SELECT IS_USED_LOCK(" + lock + ") IS NULL"), 1);
  // All of it in the one session: it was reset, not replaced.
  EXPECT_EQ(scalar(*provider, "SELECT CONNECTION_ID()"), session);
  EXPECT_EQ(scalar(*provider, "SELECT DATABASE()"), database_);
}

TEST_F(MySessionTest, AReadOnlyConnectionStaysReadOnlyAfterAReset) {
  ProviderConnectionConfig config;
  config.max_connections = 1;
  config.read_only = true;
  exec("CREATE TABLE kept (id INT)");
  auto provider = connect_here(config);
  // This harmless statement uses the only session once, so the INSERT after it runs on a session
  // that has already been through a reset.
  provider->execute_write("SET @qm_any = 1", {});
  const std::optional<AppError> refused =
      error_of([&] { provider->execute_write("INSERT INTO kept VALUES (1)", {}); });
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->message().find("READ ONLY"), std::string::npos) << refused->message();
  // Counted through the fixture's own provider, which is not read-only and sees only committed
  // rows.
  EXPECT_EQ(scalar(*provider_, "SELECT COUNT(*) FROM kept"), 0);
}

// Both databases hold a w2 table with the same row, so a write that lands in the wrong one raises
// no error and shows only in the values read at the end. The table only_there exists just in the
// second database, so finding it proves which one the structure reads used.
TEST_F(MySessionTest, ATypedUseMovesEveryLaterStatementToThatDatabase) {
  const std::string other = database_ + "_b";
  exec("CREATE DATABASE " + other);
  exec("CREATE TABLE w2 (id INT PRIMARY KEY, v INT)");
  exec("CREATE TABLE " + other + ".w2 (id INT PRIMARY KEY, v INT)");
  exec("INSERT INTO w2 VALUES (1, 0)");
  exec("INSERT INTO " + other + ".w2 VALUES (1, 0)");
  ProviderConnectionConfig config;
  // At least two sessions are needed: the USE runs on one, and a later statement must find the
  // same database on another.
  config.min_connections = 2;
  auto provider = connect_here(config);

  exec("CREATE TABLE " + other + ".only_there (id INT)");
  provider->execute_write("USE " + other, {});
  EXPECT_EQ(provider->current_database(), other);
  // Structure reads without a database read the current one.
  const std::vector<TableListEntry> listed = provider->list_tables(std::nullopt, false);
  EXPECT_TRUE(std::any_of(listed.begin(), listed.end(),
                          [](const TableListEntry& entry) { return entry.name == "only_there"; }));
  EXPECT_EQ(provider->get_table_info(std::nullopt, "only_there").schema, other);
  EXPECT_EQ(provider->get_table_columns(std::nullopt, "only_there").size(), 1u);
  // Another pooled session, never given the USE, is busy meanwhile with the clone's statement.
  auto clone = provider->clone_shared();
  // SLEEP returns 0 when it runs its full time, so the result is still the plain connection id;
  // the call is there to keep one session busy for half a second.
  auto holding = std::async(std::launch::async,
                            [&] { return scalar(*clone, "SELECT CONNECTION_ID() + SLEEP(0.5) * 0"); });
  // Gives the clone's statement time to start; the statements below then run while it still holds
  // its session.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(scalar(*provider, "SELECT DATABASE()"), other);
  EXPECT_EQ(provider->execute_write("UPDATE w2 SET v = 7 WHERE id = 1", {}), 1u);
  holding.get();
  // The update must show only in the second database: 7 there, and still 0 in the test's own.
  EXPECT_EQ(scalar(*provider_, "SELECT v FROM " + other + ".w2"), 7);
  EXPECT_EQ(scalar(*provider_, "SELECT v FROM w2"), 0);
  // A transaction opens in it as well.
  provider->begin_transaction();
  EXPECT_EQ(scalar(*provider, "SELECT DATABASE()"), other);
  provider->rollback_transaction();
  // TearDown drops only database_, so this extra database is removed by the test.
  exec("DROP DATABASE " + other);
}

// The USE takes effect at once inside the transaction, and the rollback restores the earlier
// database both in what the provider reports and in what the server answers.
TEST_F(MySessionTest, AUseInsideATransactionLastsAsLongAsTheTransaction) {
  const std::string other = database_ + "_t";
  exec("CREATE DATABASE " + other);
  auto provider = connect_here(ProviderConnectionConfig{});
  provider->begin_transaction();
  provider->execute_write("USE " + other, {});
  EXPECT_EQ(provider->current_database(), other);
  EXPECT_EQ(scalar(*provider, "SELECT DATABASE()"), other);
  provider->rollback_transaction();
  EXPECT_EQ(provider->current_database(), database_);
  EXPECT_EQ(scalar(*provider, "SELECT DATABASE()"), database_);
  exec("DROP DATABASE " + other);
}

// Each opener would leave the only session inside a transaction, and an INSERT after it would then
// stay invisible to other clients. Every opener is refused and followed by one INSERT, so three
// openers must leave three rows visible to the fixture's provider.
TEST_F(MySessionTest, AStatementThatOpensATransactionIsRolledBackAndRefused) {
  exec("CREATE TABLE t (id INT)");
  auto provider = single_session();
  const std::vector<std::string> openers = {"SET autocommit = 0", "XA START 'qm_xa'", "BEGIN"};
  for (const std::string& opener : openers) {
    SCOPED_TRACE(opener);
    const std::optional<AppError> refused = error_of([&] { provider->execute_write(opener, {}); });
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->is(AppErrorKind::QUERY_001)) << refused->code();
    EXPECT_NE(refused->message().find("transaction commands"), std::string::npos) << refused->message();
    // The next write is committed at once: another client sees it.
    EXPECT_EQ(provider->execute_write("INSERT INTO t VALUES (1)", {}), 1u);
  }
  EXPECT_EQ(scalar(*provider_, "SELECT COUNT(*) FROM t"), 3);
}

TEST_F(MySessionTest, AnUpdateThatWritesTheStoredValueCountsTheRow) {
  exec("CREATE TABLE t (id INT PRIMARY KEY, v INT)");
  exec("INSERT INTO t VALUES (1, 5)");
  // The row already holds 5, so a count of changed rows would be 0; the expected 1 counts the rows
  // matched by the WHERE clause.
  EXPECT_EQ(provider_->execute_write("UPDATE t SET v = 5 WHERE id = 1", {}), 1u);
}

}  // namespace
}  // namespace quillmere

namespace quillmere {
namespace {

class MyDeadConnectionTest : public MySessionTest {
 protected:
  // Ends a session of this test's own from another connection, and waits until the server has.
  void kill_session(const Json& id) {
    // The id is a JSON number, so dump() gives bare digits that can go straight into the SQL.
    exec("KILL CONNECTION " + id.dump());
    const std::string gone = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + id.dump();
    // KILL can return before the session has left the process list, so this polls for up to 100
    // rounds of 20 ms, about two seconds, and then goes on either way.
    for (int i = 0; i < 100 && scalar(*provider_, gone) != 0; ++i) std::this_thread::sleep_for(20ms);
  }
};

TEST_F(MyDeadConnectionTest, AKilledIdleSessionIsNeverLentAgain) {
  auto provider = single_session();
  const Json killed = scalar(*provider, "SELECT CONNECTION_ID()");
  kill_session(killed);
  // The pool's only session is dead by now, so this read must succeed on a new one; an error would
  // throw out of scalar and fail the test.
  const Json next = scalar(*provider, "SELECT CONNECTION_ID()");
  EXPECT_NE(next, killed);
}

TEST_F(MyDeadConnectionTest, ASessionKilledMidStatementIsALostConnectionOnceAndTheNextCommandWorks) {
  auto provider = single_session();
  const Json killed = scalar(*provider, "SELECT CONNECTION_ID()");
  auto running = std::async(std::launch::async, [&] {
    return error_of([&] { provider->execute_read("SELECT SLEEP(20) AS qm_killed_marker", {}); });
  });
  // The watching query contains the marker in its own text, so the ID condition keeps it from
  // matching itself.
  const std::string seen = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + killed.dump() +
                           " AND INFO LIKE '%qm_killed_marker%'";
  // Waits until the server shows the statement running; a kill sent earlier would hit an idle
  // session and test a different case.
  for (int i = 0; i < 100 && scalar(*provider_, seen) == 0; ++i) std::this_thread::sleep_for(20ms);
  kill_session(killed);
  // Ten seconds is shorter than the SLEEP(20), so a result in time shows that the kill ended the
  // statement rather than the sleep running out.
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
  const std::optional<AppError> lost = running.get();
  ASSERT_TRUE(lost);
  EXPECT_TRUE(lost->is(AppErrorKind::CONN_011)) << lost->code() << ": " << lost->message();
  EXPECT_NE(scalar(*provider, "SELECT CONNECTION_ID()"), killed);
}

TEST_F(MyDeadConnectionTest, AValueAboveTheServersPacketLimitLeavesTheProviderWorking) {
  const std::int64_t limit = scalar(*provider_, "SELECT @@max_allowed_packet").get<std::int64_t>();
  // The test allocates a string larger than the limit, so servers that allow more than 64 MiB are
  // skipped.
  if (limit > (64 << 20)) GTEST_SKIP() << "max_allowed_packet is " << limit;
  auto provider = single_session();
  // Goes 1024 bytes past the limit: with 16777216 the value is 16778240 bytes long.
  const std::string huge(static_cast<std::size_t>(limit) + 1024, 'x');
  EXPECT_TRUE(error_of([&] { provider->execute_read("SELECT LENGTH(?)", {TypedParam{huge}}); }));
  // With one connection at most, this answers only if the pool kept or replaced that connection
  // after the failed send.
  EXPECT_EQ(scalar(*provider, "SELECT 5"), 5);
}

// MySQL client libraries on Unix take the name localhost to mean the local socket, which would
// ignore the port in the URL.
TEST_F(MyDeadConnectionTest, LocalhostWithAPortConnectsOverTcp) {
  std::string url = *testing::my_test_url();
  const std::size_t host = url.find("127.0.0.1");
  ASSERT_NE(host, std::string::npos) << url;
  url.replace(host, 9, "localhost");
  // REQUIRED asks for encryption without a host name check, so the changed name does not matter to
  // the certificate.
  auto provider = connect(url + "?ssl-mode=REQUIRED");
  EXPECT_EQ(scalar(*provider, "SELECT 6"), 6);
}

}  // namespace
}  // namespace quillmere
