/*
 * Runs the query commands end to end against a SQLite connection and checks the answers, settings
 * handling, log entries and cancelling. The fixture fills table n with x from 1 to 1000, so the
 * number of rows that comes back tells which row limit was applied. Tests send a command through
 * ok() or run() when it must succeed and through failure() when it must be refused. Settings
 * change either through their commands or by a direct write to storage, which has to be followed
 * by settings_changed(). Only the cancel test uses a second thread, since its statement must still
 * be running while other commands go out.
 */
#include <future>
#include <thread>

#include "query_app_fixture.h"
#include "repositories/sqlite/storage.h"
#include "services/database/database_service.h"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

class SqliteExecuteTest : public QueryAppTest {
 protected:
  // The connection is made in the initializer list because run() in the body already sends id_.
  SqliteExecuteTest() : id_(add_sqlite()) {
    run("CREATE TABLE n(x INTEGER PRIMARY KEY, label TEXT)");
    // The recursion stops after 999 yields 1000. That is twice the default limit of 500, so a
    // limited read and an unlimited one can't give the same count.
    run("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000) "
        "INSERT INTO n SELECT x, 'row ' || x FROM c");
  }

  // Options left out are sent as an explicit null, so each plain call also checks that the command
  // takes null for "no options".
  Json run(const std::string& sql, Json options = nullptr) {
    return ok("db_queries_execute", {{"connectionId", id_}, {"query", sql}, {"options", options}});
  }

  // Stores the exact text given, without going through the settings commands. Nothing else
  // announces such a write, so the call to settings_changed() is needed for the next statement to
  // drop the cached preference.
  void set_setting(const std::string& key, const std::string& value) {
    {
      // The database handle goes out of scope with this block, before settings_changed() runs.
      auto db = storage_->lock();
      db.prepare(
            "INSERT OR REPLACE INTO user_settings (key, value, updated_at) VALUES (?1, ?2, '2026-01-01 "
            "00:00:00')")
          .bind(1, key)
          .bind(2, value)
          .run();
    }
    services_->database->settings_changed();
  }

  std::string id_;
};

// An edit that makes a connected connection read-only holds from the next statement on, without a
// reconnect; the refusal names the connection as it is now stored.
TEST_F(SqliteExecuteTest, AConnectionEditedToReadOnlyRefusesTheNextWrite) {
  const std::string path = (dir_.path() / "db1.sqlite").string();
  ok("connections_update", {{"id", id_},
                            {"data",
                             {{"name", "Renamed"},
                              {"type", "sqlite"},
                              {"config", {{"type", "sqlite"}, {"filePath", path}}},
                              {"readOnly", true}}}});
  const Json refused = failure("db_queries_execute", {{"connectionId", id_}, {"query", "DELETE FROM n"}});
  EXPECT_EQ(refused["code"], "QUERY_010");
  EXPECT_EQ(refused["message"], "Connection 'Renamed' is in read-only mode. Write queries are not allowed.");
  // Reads still pass after the edit, and the full count shows that the refused DELETE removed
  // nothing.
  EXPECT_EQ(run("SELECT COUNT(*) FROM n")["rows"][0][0], 1000);
}

TEST_F(SqliteExecuteTest, AutoLimitWindowFollowsThePolicy) {
  struct Case {
    std::string sql;
    Json options;
    std::size_t rows;
    Json applied;  // null: no autoLimitApplied key
  };
  // With 1000 rows stored, 500 means the default window and 1000 means none. An explicit value of
  // 0 lifts the limit just as "disabled" does, a queryId alone changes nothing, and a LIMIT in the
  // statement's own text leaves it without a window.
  const std::vector<Case> cases = {
      {"SELECT * FROM n", nullptr, 500, 500},
      {"SELECT * FROM n", {{"autoLimit", {{"mode", "disabled"}}}}, 1000, nullptr},
      {"SELECT * FROM n", {{"autoLimit", {{"value", 0}, {"mode", "explicit"}}}}, 1000, nullptr},
      {"SELECT * FROM n", {{"limit", 20}}, 20, 20},
      {"SELECT * FROM n", {{"queryId", "q"}}, 500, 500},
      {"SELECT * FROM n LIMIT 10", nullptr, 10, nullptr},
  };
  for (const Case& c : cases) {
    const Json result = run(c.sql, c.options);
    SCOPED_TRACE(c.sql + " " + c.options.dump());
    EXPECT_EQ(result["rows"].size(), c.rows);
    EXPECT_EQ(result["rowsInPage"], c.rows);
    // When no window applies the key is missing altogether rather than null, so presence is what
    // gets tested.
    if (c.applied.is_null()) {
      EXPECT_FALSE(result.contains("autoLimitApplied"));
    } else {
      EXPECT_EQ(result["autoLimitApplied"], c.applied);
    }
    EXPECT_EQ(result["kind"], "read");
    EXPECT_EQ(result["isReadOnly"], true);
  }
  // A second statement in the text: no window, whatever the provider makes of the script.
  EXPECT_FALSE(run("SELECT 1; SELECT * FROM n").contains("autoLimitApplied"));
}

// The settings commands tell the execute path: the next statement sees what they wrote.
TEST_F(SqliteExecuteTest, SettingsCommandsReachTheNextStatement) {
  // A hundred matches lie under the default of 500 but above the 20 set next, so the first answer
  // is whole and the second is cut.
  const std::string hundred = "SELECT * FROM n WHERE x <= 100";
  EXPECT_EQ(run(hundred)["rows"].size(), 100u);  // the default of 500 is cached now
  ok("settings_set", {{"key", "auto_limit.limit"}, {"value", "20"}});
  const Json limited = run(hundred);
  EXPECT_EQ(limited["rows"].size(), 20u);
  EXPECT_EQ(limited["autoLimitApplied"], 20);
  // Switching the limit off wins over the stored 20, hence all 1000 rows.
  ok("settings_set_many", {{"settings", {{"auto_limit.enabled", "false"}}}});
  EXPECT_EQ(run("SELECT * FROM n")["rows"].size(), 1000u);
  // Deleting this key brings back its default, which is on; the limit of 20 is still stored and
  // applies again.
  ok("settings_delete", {{"key", "auto_limit.enabled"}});
  EXPECT_EQ(run(hundred)["rows"].size(), 20u);
  // The reset drops the stored 20 as well, which the return to 500 shows.
  ok("settings_reset", Json::object());
  EXPECT_EQ(run("SELECT * FROM n")["autoLimitApplied"], 500);
}

TEST_F(SqliteExecuteTest, StoredPreferenceIsReadStrictly) {
  // A leading plus sign is accepted. Text that is no number, is negative, is empty or overflows
  // falls back to 500, while "0" is a valid value and means no limit, giving 1000.
  const std::vector<std::pair<std::string, std::size_t>> limits = {
      {"+300", 300}, {"abc", 500}, {"-5", 500}, {"", 500}, {"99999999999999999999999", 500}, {"0", 1000}};
  for (const auto& [text, rows] : limits) {
    set_setting("auto_limit.limit", text);
    EXPECT_EQ(run("SELECT * FROM n")["rows"].size(), rows) << text;
  }
  set_setting("auto_limit.limit", "40");
  // Only the lower-case text turns the limit off: with "FALSE" the 40 still holds, with "false"
  // all rows come back.
  set_setting("auto_limit.enabled", "FALSE");
  EXPECT_EQ(run("SELECT * FROM n")["rows"].size(), 40u);
  set_setting("auto_limit.enabled", "false");
  EXPECT_EQ(run("SELECT * FROM n")["rows"].size(), 1000u);
  // A limit sent with the request applies even while the stored preference is off.
  EXPECT_EQ(run("SELECT * FROM n", {{"limit", 20}})["rows"].size(), 20u);
}

TEST_F(SqliteExecuteTest, AWriteAnswersItsCountAndNothingElse) {
  const Json result = run("UPDATE n SET label = 'x' WHERE x <= 3");
  // Comparing the whole text pins the key order too, and proves that no further key such as
  // autoLimitApplied slips in. The three updated rows are reported in totalRows, while rowsInPage
  // stays 0.
  EXPECT_EQ(
      result.dump(),
      R"({"contractVersion":1,"columns":[],"rows":[],"rowKeys":[],"totalRows":3,"rowsInPage":0,"page":0,)"
      R"("pageSize":0,"warnings":[],"kind":"write","isReadOnly":false})");
}

TEST_F(SqliteExecuteTest, ReadOnlyConnectionRefusesWrites) {
  const std::string read_only = add_sqlite(true);
  const Json refused =
      failure("db_queries_execute", {{"connectionId", read_only}, {"query", "CREATE TABLE t(a)"}});
  EXPECT_EQ(refused["code"], "QUERY_010");
  // The message names the kind of statement: CREATE is refused as DDL, whereas a DELETE is refused
  // as a write query.
  EXPECT_EQ(refused["message"], "Connection 'Lite 2' is in read-only mode. DDL queries are not allowed.");
  EXPECT_EQ(ok("db_queries_execute", {{"connectionId", read_only}, {"query", "SELECT 1"}})["rows"][0][0], 1);
}

TEST_F(SqliteExecuteTest, RunsAreLoggedAndSavedOnlyWhenAsked) {
  // The fixture's own statements may already have been logged, so later counts are taken relative
  // to this one.
  const std::size_t logged = events("execution-log").size();
  run("SELECT x FROM n WHERE x = 7", {{"saveToHistory", true}, {"tabId", "tab-1"}});
  std::vector<Json> log = events("execution-log");
  ASSERT_EQ(log.size(), logged + 1);
  EXPECT_EQ(log.back()["statement"], "SELECT x FROM n WHERE x = 7");
  EXPECT_EQ(log.back()["tabId"], "tab-1");
  EXPECT_EQ(log.back()["statementType"], "QUERY");
  EXPECT_EQ(log.back()["isError"], false);
  EXPECT_EQ(log.back()["rowCount"], 1);
  // An absolute count works here because the setup statements didn't ask to be saved.
  EXPECT_EQ(events("history-updated").size(), 1u);
  {
    auto db = storage_->lock();
    // An aggregate without GROUP BY gives one row even for an empty table, so a single step is
    // enough. With one record, MAX(status) is simply that record's status.
    Statement count = db.prepare("SELECT COUNT(*), MAX(status) FROM history");
    count.step_row();
    EXPECT_EQ(count.int64(0), 1);
    EXPECT_EQ(count.text(1), "success");
  }
  // A statement the server refuses leaves no record at all.
  failure(
      "db_queries_execute",
      {{"connectionId", id_}, {"query", "SELECT * FROM missing"}, {"options", {{"saveToHistory", true}}}});
  EXPECT_EQ(events("execution-log").size(), logged + 1);
  EXPECT_EQ(events("history-updated").size(), 1u);
}

TEST_F(SqliteExecuteTest, OptionsAreReadStrictly) {
  // In order: a negative limit, a fraction, null for a flag, explicit mode without its value, an
  // unknown mode, and a parameter without a value.
  for (const Json& options :
       {Json{{"limit", -1}}, Json{{"limit", 2.5}}, Json{{"saveToHistory", nullptr}},
        Json{{"autoLimit", {{"mode", "explicit"}}}}, Json{{"autoLimit", {{"mode", "sometimes"}}}},
        Json{{"params", {{{"name", "id"}}}}}}) {
    const Json refused =
        failure("db_queries_execute", {{"connectionId", id_}, {"query", "SELECT 1"}, {"options", options}});
    // Malformed arguments are answered with a plain string, unlike refusals by the query code,
    // which are objects with a code and a message.
    EXPECT_TRUE(refused.is_string()) << options.dump();
    EXPECT_NE(refused.get<std::string>().find("invalid args `options` for command `db_queries_execute`"),
              std::string::npos);
  }
  // A parameter whose value is given as null is bound as SQL NULL, while one with no value is
  // refused above. A null tabId is accepted too.
  const Json bound =
      run("SELECT ? AS v", {{"params", {{{"name", "v"}, {"value", nullptr}}}}, {"tabId", nullptr}});
  EXPECT_TRUE(bound["rows"][0][0].is_null());
}

TEST_F(SqliteExecuteTest, CancelStopsARunningStatement) {
  // Counting to two billion keeps the statement busy long enough to be seen and cancelled.
  const std::string endless =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2000000000) SELECT MAX(x) "
      "FROM c";
  // Calls invoke() directly and keeps the answer, so the expected failure is checked later on the
  // test's own thread.
  auto run_answer = std::async(std::launch::async, [&] {
    return app_.invoke("db_queries_execute",
                       {{"connectionId", id_}, {"query", endless}, {"options", {{"queryId", "q-1"}}}});
  });
  Json active;
  // Waits until the statement is listed as active, with 500 pauses of 10 ms, about 5 s, as the
  // bound. Cancelling earlier could find nothing to cancel.
  for (int i = 0; i < 500 && active.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    active = ok("db_queries_list_active", Json::object());
  }
  ASSERT_EQ(active, Json::array({"q-1"}));
  Json report;
  // Being listed doesn't guarantee that the first cancel takes effect, so it is repeated until the
  // outcome is "requested".
  for (int i = 0; i < 500 && report["outcome"] != "requested"; ++i) {
    std::this_thread::sleep_for(10ms);
    report = ok("db_queries_cancel", {{"queryId", "q-1"}});
  }
  EXPECT_EQ(report["outcome"], "requested");
  ASSERT_EQ(run_answer.wait_for(30s), std::future_status::ready);
  const Answer answer = run_answer.get();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value["code"], "QUERY_002");
  EXPECT_EQ(answer.value["message"], "Query was cancelled");
  EXPECT_EQ(ok("db_queries_list_active", Json::object()), Json::array());
  // Once the statement has ended its id is forgotten, and a late cancel reports that instead of
  // failing.
  EXPECT_EQ(ok("db_queries_cancel", {{"queryId", "q-1"}}).dump(),
            R"({"outcome":"not_tracked","partialExecutionPossible":false,"transactionRolledBack":false})");
  // The connection has to stay usable after the interruption.
  EXPECT_EQ(run("SELECT COUNT(*) FROM n", nullptr)["rows"][0][0], 1000);
}

TEST_F(SqliteExecuteTest, ClassifyAndExplain) {
  EXPECT_EQ(ok("db_queries_classify", {{"connectionId", id_}, {"query", "SELECT 1"}}).dump(),
            R"({"kind":"read","isReadOnly":true})");
  const Json plan = ok("db_queries_explain", {{"connectionId", id_},
                                              {"query", "SELECT * FROM n WHERE x = 1"},
                                              {"database", nullptr},
                                              {"tabId", "t"}});
  EXPECT_EQ(plan["query"], "SELECT * FROM n WHERE x = 1");
  EXPECT_TRUE(plan.contains("raw"));
  EXPECT_EQ(failure("db_queries_explain", {{"connectionId", id_}, {"query", "SELECT 1; SELECT 2"}})["code"],
            "VALID_001");
  // The measuring form really executes the statement, so a DELETE must be turned away before it
  // runs; the count of 1000 below confirms it.
  const Json refused =
      failure("db_queries_explain_analyze", {{"connectionId", id_}, {"query", "DELETE FROM n"}});
  EXPECT_EQ(refused["code"], "RES_003");
  EXPECT_EQ(
      refused["message"],
      "Run + measure (EXPLAIN ANALYZE) executes the query, so it is only allowed for read-only statements");
  EXPECT_EQ(run("SELECT COUNT(*) FROM n")["rows"][0][0], 1000);
  EXPECT_EQ(failure("db_queries_classify", {{"connectionId", "nope"}, {"query", "SELECT 1"}})["code"],
            "CONN_002");
}

}  // namespace
}  // namespace quillmere::testing
