// What the server holds after the provider's commands, on the fake that keeps the server's rules:
// a read-only connection changes nothing, a schema change commits what is open, no command leaves
// row locks or a session setting to the next, a reply past a cap is refused, and the core's own
// reads end at the reply deadline while a user's statement does not.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "domain/database/query_result.h"
#include "domain/database/statement_source.h"
#include "oracle/oracle_provider_fixture.h"
#include "support/error/connection_errors.h"
#include "support/error/query_errors.h"
#include "support/expect_app_error.h"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

FakeOracleStatementScript write_script(const std::string& sql) {
  FakeOracleStatementScript script;
  script.sql = sql;
  script.row_count = 1;
  return script;
}

FakeOracleStatementScript ddl_script(const std::string& sql) {
  FakeOracleStatementScript script;
  script.sql = sql;
  script.ddl = true;
  return script;
}

FakeOracleStatementScript locking_read(const std::string& sql) {
  FakeOracleStatementScript script = number_rows(sql, 2);
  script.locks_rows = true;
  return script;
}

FakeOracleStatementScript setting_read(const std::string& sql, const std::string& setting) {
  FakeOracleStatementScript script;
  script.sql = sql;
  script.columns = {{"V", {OracleType::Varchar2}, true}};
  script.shows_setting = setting;
  return script;
}

constexpr char kShowSchema[] = "SELECT SYS_CONTEXT('USERENV', 'CURRENT_SCHEMA') AS v FROM DUAL";
constexpr char kSetSchema[] = "ALTER SESSION SET CURRENT_SCHEMA = HR";

std::string first_cell(const QueryResult& result) { return std::string(result.rows.cell(0, 0).text); }

TEST(OracleServerRules, AReadOnlyConnectionChangesNothingOnTheServer) {
  OracleProviderFixture f(/*read_only=*/true);
  f.driver().script(write_script("INSERT INTO t VALUES (1)"));
  f.driver().script(write_script("BEGIN INSERT INTO t VALUES (2); END;"));
  f.driver().script(locking_read("SELECT n FROM t FOR UPDATE"));
  f.driver().script(ddl_script("DROP TABLE t"));
  f.driver().script(ddl_script("CREATE TABLE u (n NUMBER)"));
  OracleProvider& p = f.connect();

  for (const char* write : {"INSERT INTO t VALUES (1)", "BEGIN INSERT INTO t VALUES (2); END;"}) {
    expect_app_error([&] { p.execute_write(write, {}); }, AppErrorKind::QUERY_001,
                     std::string("Statement execution failed: ") + kOra01456);
  }
  expect_app_error([&] { p.execute_read("SELECT n FROM t FOR UPDATE", {}); }, AppErrorKind::QUERY_001,
                   std::string("Query execution failed: ") + kOra01456);
  // Schema changes would commit the read-only transaction away: they are never sent.
  for (const char* change : {"DROP TABLE t", "CREATE TABLE u (n NUMBER)", "  drop table t"}) {
    expect_app_error(
        [&] { p.execute_write(change, {}); }, AppErrorKind::QUERY_010,
        "The connection is in read-only mode: Oracle commits schema changes (CREATE, ALTER, DROP, "
        "TRUNCATE, GRANT and the like) at once, so this statement was not sent");
  }
  for (const std::string& sql : f.statements()) {
    EXPECT_EQ(sql.find("DROP"), std::string::npos) << sql;
    EXPECT_EQ(sql.find("CREATE"), std::string::npos) << sql;
  }
  EXPECT_TRUE(f.driver().committed().empty());
  EXPECT_EQ(f.driver().open_changes(), 0u);
  EXPECT_EQ(f.driver().locks_held(), 0u);
}

// A schema change commits what the transaction holds, so a rollback after it undoes only what
// came later: the provider says so (its trait), and the statement lists of the core refuse such
// statements up front.
TEST(OracleServerRules, ASchemaChangeCommitsTheOpenTransaction) {
  OracleProviderFixture f;
  f.driver().script(write_script("INSERT INTO t VALUES (1)"));
  f.driver().script(write_script("INSERT INTO t VALUES (2)"));
  FakeOracleStatementScript failing = ddl_script("CREATE TABLE t (n NUMBER)");
  failing.execute_error = "OCI Error: ORA-00955: name is already used by an existing object";
  f.driver().script(failing);
  OracleProvider& p = f.connect();
  EXPECT_TRUE(p.ddl_commits_implicitly());

  p.begin_transaction();
  p.execute_write("INSERT INTO t VALUES (1)", {});
  EXPECT_THROW(p.execute_write("CREATE TABLE t (n NUMBER)", {}), AppError);
  p.execute_write("INSERT INTO t VALUES (2)", {});
  p.rollback_transaction();
  EXPECT_EQ(f.driver().committed(), std::vector<std::string>{"INSERT INTO t VALUES (1)"});
  EXPECT_EQ(f.driver().open_changes(), 0u);
}

// The worker resets the session right after a command's reply and before it serves anything else:
// a ping is served after the reset.
std::size_t locks_after_the_command(OracleProviderFixture& f) {
  EXPECT_TRUE(f.provider->ping());
  return f.driver().locks_held();
}

TEST(OracleServerRules, NoCommandLeavesRowLocksOrSessionSettingsToTheNext) {
  OracleProviderFixture f;
  f.driver().set_setting_default("CURRENT_SCHEMA", "SCOTT");
  f.driver().script(locking_read("SELECT n FROM t FOR UPDATE"));
  f.driver().script(setting_read(kShowSchema, "CURRENT_SCHEMA"));
  FakeOracleStatementScript set;
  set.sql = kSetSchema;
  set.sets_setting = {"CURRENT_SCHEMA", "HR"};
  f.driver().script(set);
  OracleProvider& p = f.connect();

  EXPECT_EQ(p.execute_read("SELECT n FROM t FOR UPDATE", {}).rows.size(), 2u);
  EXPECT_EQ(locks_after_the_command(f), 0u);
  p.execute_write(kSetSchema, {});
  EXPECT_EQ(first_cell(p.execute_read(kShowSchema, {})), "SCOTT");
  // A stream is a command too.
  std::size_t streamed = 0;
  p.execute_read_streaming(
      "SELECT n FROM t FOR UPDATE", {}, 100, [&](QueryResult chunk) { streamed += chunk.rows.size(); },
      std::nullopt);
  EXPECT_EQ(streamed, 2u);
  EXPECT_EQ(locks_after_the_command(f), 0u);

  // Inside the user's transaction the locks and the setting are the user's until it ends.
  p.begin_transaction();
  p.execute_read("SELECT n FROM t FOR UPDATE", {});
  p.execute_write(kSetSchema, {});
  EXPECT_EQ(locks_after_the_command(f), 1u);
  EXPECT_EQ(first_cell(p.execute_read(kShowSchema, {})), "HR");
  p.commit_transaction();
  EXPECT_EQ(f.driver().locks_held(), 0u);
}

TEST(OracleServerRules, AValueOrAResultPastItsCapIsRefusedNamingTheCap) {
  OracleProviderFixture f;
  f.config.max_value_bytes = 1000;
  f.config.max_result_bytes = 10000;
  FakeOracleStatementScript big_value;
  big_value.sql = "SELECT big FROM t";
  big_value.columns = {{"BIG", {OracleType::Clob}, true}};
  big_value.rows = {{OracleValue(std::string(1001, 'x'))}};
  f.driver().script(big_value);
  FakeOracleStatementScript many;
  many.sql = "SELECT many FROM t";
  many.columns = {{"V", {OracleType::Varchar2}, true}};
  for (int i = 0; i < 100; ++i) many.rows.push_back({OracleValue(std::string(900, 'y'))});
  f.driver().script(many);
  f.driver().script(number_rows("SELECT n FROM t", 1));
  OracleProvider& p = f.connect();

  expect_app_error(
      [&] { p.execute_read("SELECT big FROM t", {}); }, AppErrorKind::QUERY_001,
      "Oracle value is larger than the connection's value cap (1000 bytes): select a part of it, "
      "or raise maxValueBytes in the connection's options");
  expect_app_error([&] { p.execute_read("SELECT many FROM t", {}); }, AppErrorKind::QUERY_001,
                   reply_result_cap_error("Oracle", 10000).message());
  EXPECT_EQ(p.execute_read("SELECT n FROM t", {}).rows.size(), 1u);
}

// The core's own reads end at the reply deadline with CONN_011 naming it; once the server answers
// again the next command works. A user's statement has no deadline.
TEST(OracleServerRules, TheCoresReadsEndAtTheReplyDeadlineAndAUsersStatementDoesNot) {
  OracleProviderFixture f;
  f.config.server_reply_deadline = 300ms;
  FakeOracleStatementScript stalled = number_rows("SELECT stalled FROM t", 1);
  stalled.block_in_execute = true;
  f.driver().script(stalled);
  f.driver().script(number_rows("SELECT n FROM t", 1));
  OracleProvider& p = f.connect();

  p.set_statement_source(StatementSource::Core);
  expect_app_error([&] { p.execute_read("SELECT stalled FROM t", {}); }, AppErrorKind::CONN_011,
                   server_reply_deadline_error(300).message());
  EXPECT_EQ(p.execute_read("SELECT n FROM t", {}).rows.size(), 1u);
  EXPECT_TRUE(p.ping());

  p.set_statement_source(StatementSource::User);
  auto user = std::async(std::launch::async, [&] { return p.execute_read("SELECT stalled FROM t", {}); });
  EXPECT_EQ(user.wait_for(1500ms), std::future_status::timeout);
  p.statement_registry()->break_running();
  expect_app_error([&] { user.get(); }, AppErrorKind::QUERY_002, "Query cancelled");
  EXPECT_EQ(p.execute_read("SELECT n FROM t", {}).rows.size(), 1u);
}

}  // namespace
}  // namespace quillmere::testing
