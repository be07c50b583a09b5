#include <gtest/gtest.h>

#include "domain/database/query_result.h"
#include "oracle/oracle_provider_fixture.h"
#include "support/expect_app_error.h"

namespace quillmere::testing {
namespace {

constexpr char kUnknownState[] =
    "Oracle connection is in an unknown state after a failed commit/rollback or an uncleared break; "
    "reconnect to "
    "continue";
constexpr char kReadOnly[] = "SET TRANSACTION READ ONLY";

FakeOracleStatementScript dml(const std::string& sql) {
  FakeOracleStatementScript script;
  script.sql = sql;
  script.row_count = 1;
  return script;
}

TEST(OracleTransactions, BeginCommitAndRollbackOutOfTurn) {
  OracleProviderFixture f;
  expect_app_error([&] { f.provider->begin_transaction(); }, AppErrorKind::CONN_008,
                   "Not connected to database");
  EXPECT_FALSE(f.provider->is_in_transaction());
  OracleProvider& p = f.connect();
  expect_app_error([&] { p.commit_transaction(); }, AppErrorKind::TX_005, "No active transaction");
  expect_app_error([&] { p.rollback_transaction(); }, AppErrorKind::TX_005, "No active transaction");
  p.begin_transaction();
  expect_app_error([&] { p.begin_transaction(); }, AppErrorKind::TX_002, "A transaction is already active");
  EXPECT_TRUE(p.is_in_transaction());
  // Reconnecting leaves no transaction behind.
  p.disconnect();
  EXPECT_FALSE(p.is_in_transaction());
  f.connect();
  EXPECT_FALSE(p.is_in_transaction());
}

TEST(OracleTransactions, WritesInsideATransactionWaitForItsEnd) {
  OracleProviderFixture f;
  f.driver().script(dml("UPDATE a SET x = 1"));
  f.driver().script(dml("UPDATE b SET x = 1"));
  OracleProvider& p = f.connect();
  p.begin_transaction();
  EXPECT_EQ(p.execute_write("UPDATE a SET x = 1", {}), 1u);
  EXPECT_EQ(p.execute_write("UPDATE b SET x = 1", {}), 1u);
  p.rollback_transaction();
  EXPECT_TRUE(f.driver().committed().empty());
  EXPECT_FALSE(p.is_in_transaction());

  p.begin_transaction();
  p.execute_write("UPDATE a SET x = 1", {});
  p.commit_transaction();
  EXPECT_EQ(f.driver().committed(), std::vector<std::string>{"UPDATE a SET x = 1"});
}

TEST(OracleTransactions, AFailedCommitKeepsTheTransactionAndTheConnectionNeedsAReconnect) {
  OracleProviderFixture f;
  f.driver().fail_commit("OCI Error: ORA-02091: transaction rolled back");
  OracleProvider& p = f.connect();
  p.begin_transaction();
  expect_app_error([&] { p.commit_transaction(); }, AppErrorKind::TX_003,
                   "Commit failed: OCI Error: ORA-02091: transaction rolled back");
  EXPECT_TRUE(p.is_in_transaction());
  expect_app_error([&] { p.rollback_transaction(); }, AppErrorKind::CONN_006, kUnknownState);
  EXPECT_TRUE(p.is_in_transaction());
  EXPECT_FALSE(p.ping());
  f.connect();
  EXPECT_FALSE(p.is_in_transaction());
  EXPECT_TRUE(p.ping());
}

TEST(OracleTransactions, AReadOnlyConnectionBeginsEveryTransactionReadOnly) {
  OracleProviderFixture f(/*read_only=*/true);
  f.driver().script(dml(kReadOnly));
  f.driver().script(number_rows("SELECT n FROM t", 2));
  FakeOracleStatementScript refused = dml("UPDATE t SET n = 0");
  refused.execute_error =
      "OCI Error: ORA-01456: may not perform insert/delete/update operation inside a READ ONLY transaction";
  f.driver().script(refused);
  OracleProvider& p = f.connect();

  // Outside a transaction each statement gets a read-only transaction of its own, ended after it.
  EXPECT_EQ(p.execute_read("SELECT n FROM t", {}).rows.size(), 2u);
  expect_app_error([&] { p.execute_write("UPDATE t SET n = 0", {}); }, AppErrorKind::QUERY_001,
                   "Statement execution failed: OCI Error: ORA-01456: may not perform insert/delete/update "
                   "operation inside a READ ONLY transaction");
  EXPECT_EQ(f.statements(),
            (std::vector<std::string>{kReadOnly, "SELECT n FROM t", kReadOnly, "UPDATE t SET n = 0"}));
  // The worker ends each one after replying; a ping is served after that.
  EXPECT_TRUE(p.ping());
  EXPECT_EQ(f.driver().calls_named("rollback").size(), 2u);

  // Inside one, its first statement begins it read-only and it lasts until the rollback.
  p.begin_transaction();
  p.execute_read("SELECT n FROM t", {});
  p.execute_read("SELECT n FROM t", {});
  p.rollback_transaction();
  EXPECT_EQ(f.statements(),
            (std::vector<std::string>{kReadOnly, "SELECT n FROM t", kReadOnly, "UPDATE t SET n = 0",
                                      kReadOnly, "SELECT n FROM t", "SELECT n FROM t"}));
  EXPECT_EQ(f.driver().calls_named("rollback").size(), 3u);
  EXPECT_TRUE(f.driver().committed().empty());
}

TEST(OracleTransactions, AReadOnlyTransactionThatCannotStartRunsNothing) {
  OracleProviderFixture f(/*read_only=*/true);
  FakeOracleStatementScript refused = dml(kReadOnly);
  refused.execute_error = "OCI Error: ORA-01453: SET TRANSACTION must be first statement of transaction";
  f.driver().script(refused);
  f.driver().script(number_rows("SELECT n FROM t", 1));
  OracleProvider& p = f.connect();
  expect_app_error(
      [&] { p.execute_read("SELECT n FROM t", {}); }, AppErrorKind::QUERY_001,
      "Failed to start a read-only transaction: OCI Error: ORA-01453: SET TRANSACTION must be first "
      "statement of transaction");
  EXPECT_EQ(f.statements(), std::vector<std::string>{kReadOnly});
}

}  // namespace
}  // namespace quillmere::testing
