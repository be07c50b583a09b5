/*
 * Runs the query commands against live PostgreSQL and MariaDB servers, with one set of tests
 * parameterized by SqlEngine, which carries the SQL that differs between them. For each test SetUp
 * creates a schema or database through the admin connection, then opens the working connection id_
 * inside it and fills table t with 1 to 1000; TearDown drops the whole space again. The tests send
 * statements through run, stream or the raw commands, and usually prove a refusal or rollback by
 * counting rows in t afterwards. Tests whose rules belong to one engine skip the other.
 */
#include <unistd.h>

#include <functional>
#include <future>
#include <thread>

#include "providers/database/runtime/url_builder.h"
#include "query_app_fixture.h"
#include "support/test_servers.h"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

// What the execute checks need to say in each engine's SQL.
struct SqlEngine {
  // Also decides postgres() and becomes the suffix of the test names, so it may hold only letters,
  // digits and underscores.
  std::string name;
  // The environment variable with the server's URL. The URL must carry no query part, because
  // SetUp and add append their own "?...".
  const char* url_variable;
  // The table t of x = 1..`to` (from `from`), made or filled.
  std::function<std::string(int from, int to)> numbers;
  std::string sleep;      // a statement that sleeps 30 s
  std::string failing;    // a read the server refuses
  std::string returning;  // an insert that returns its three rows, or empty
};

// Gives a bare SELECT with both ends included, so callers can put "CREATE TABLE t AS" or "INSERT
// INTO t" in front. The alias x names the table's column.
std::string pg_numbers(int from, int to) {
  return "SELECT g AS x FROM generate_series(" + std::to_string(from) + ", " + std::to_string(to) + ") g";
}
// Reads MariaDB's virtual sequence tables, such as seq_1_to_1000. Their seq column is unsigned,
// and CREATE TABLE AS would pass that type on to x; the cast makes x signed, so the tests can
// insert negative markers like -1.
std::string my_numbers(int from, int to) {
  return "SELECT CAST(seq AS SIGNED) AS x FROM seq_" + std::to_string(from) + "_to_" + std::to_string(to);
}

// GoogleTest finds this by argument lookup and prints the engine's name in reports instead of the
// struct's raw bytes.
void PrintTo(const SqlEngine& engine, std::ostream* out) { *out << engine.name; }

const SqlEngine kPostgres{"PostgreSQL", "QM_TEST_PG_URL",
                          pg_numbers,   "SELECT pg_sleep(30)",
                          "SELECT 1/0", "INSERT INTO t SELECT g FROM generate_series(1, 3) g RETURNING x"};
// MariaDB answers 1/0 with NULL in a plain SELECT, so its failing read names a table that does not
// exist.
const SqlEngine kMariadb{"MariaDB",
                         "QM_TEST_MYSQL_URL",
                         my_numbers,
                         "SELECT SLEEP(30)",
                         "SELECT x FROM qm_no_such_table",
                         "INSERT INTO t SELECT seq FROM seq_1_to_3 RETURNING x"};

// The execute path's checks on each SQL server, each test in a schema (PostgreSQL) or database
// (MariaDB) of its own.
class SqlEngineQueriesTest : public QueryAppTest, public ::testing::WithParamInterface<SqlEngine> {
 protected:
  void SetUp() override {
    const auto url = test_server_variable(GetParam().url_variable);
    if (!url) {
      // Under CI a missing variable is a failure, so a badly set up job cannot pass by skipping
      // every test. Both macros return from SetUp here, leaving admin_ empty.
      if (running_under_ci()) FAIL() << GetParam().url_variable << " is not set";
      GTEST_SKIP() << GetParam().url_variable << " is not set";
    }
    url_ = *url;
    static int counter = 0;
    // The process id keeps parallel test processes apart and the counter keeps tests within one
    // process apart: the third test in process 4711 works in qm_engine_q_4711_3.
    space_ = "qm_engine_q_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    if (postgres()) {
      admin_ = add_postgres(url_ + "?sslmode=require");
      run(admin_, "CREATE SCHEMA " + space_);
    } else {
      admin_ = add_mariadb(url_ + "?ssl-mode=REQUIRED");
      run(admin_, "CREATE DATABASE " + space_);
    }
    // Must follow the CREATE above, because this connection names the new space in its URL.
    id_ = add(false);
    // 1000 rows are twice the default limit of 500, so a limited read is easy to tell from a whole
    // one.
    run(id_, "CREATE TABLE t AS " + GetParam().numbers(1, 1000));
  }
  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp skipped or failed. An empty admin_ means no space
    // was made and there is no connection to drop it with.
    if (admin_.empty()) return;
    run(admin_,
        postgres() ? "DROP SCHEMA IF EXISTS " + space_ + " CASCADE" : "DROP DATABASE IF EXISTS " + space_);
  }
  bool postgres() const { return GetParam().name == "PostgreSQL"; }
  // A connection working in the test's own schema or database.
  std::string add(bool read_only) {
    // %3D is an encoded "=", so the server receives -csearch_path=<space> as a startup option and
    // a bare "t" means this test's own table.
    if (postgres())
      return add_postgres(url_ + "?sslmode=require&options=-csearch_path%3D" + space_, read_only);
    // Keeps everything up to the last slash and puts the test's database in place of the one named
    // there: a URL ending in "/main" then ends in "/qm_engine_q_4711_3". The URL must therefore
    // name a database.
    const std::string base = url_.substr(0, url_.rfind('/') + 1);
    return add_mariadb(base + percent_encode_component(space_) + "?ssl-mode=REQUIRED", read_only);
  }

  // Expects success; a statement that should be refused goes through failure instead. Null options
  // leave the command's defaults in force.
  Json run(const std::string& id, const std::string& sql, Json options = nullptr) {
    return ok("db_queries_execute", {{"connectionId", id}, {"query", sql}, {"options", options}});
  }

  // The number names both the channel and the query id, so two streams in one test need different
  // numbers. The command itself answers null; its results are the events collected from the
  // channel.
  std::vector<Json> stream(const std::string& sql, int number) {
    const std::string reference = "__CHANNEL__:" + std::to_string(number);
    EXPECT_EQ(ok("db_queries_execute_stream", {{"connectionId", id_},
                                               {"query", sql},
                                               {"options", {{"queryId", "stream-" + std::to_string(number)}}},
                                               {"onEvent", reference}}),
              Json(nullptr));
    return channel(reference);
  }

  // Cancels `query_id` once it runs; answers the last report.
  Json cancel_when_running(const std::string& query_id) {
    Json report;
    // The query starts on another thread and may not be known yet, so the cancel is repeated every
    // 10 ms, up to 500 times, or about five seconds of waiting. The report starts as null, whose
    // "outcome" reads as null and so enters the loop.
    for (int i = 0; i < 500 && report["outcome"] != "requested"; ++i) {
      std::this_thread::sleep_for(10ms);
      report = ok("db_queries_cancel", {{"queryId", query_id}});
    }
    // After the last try this may still be a report other than "requested", so a caller that
    // depends on the cancel must check it.
    return report;
  }

  // admin_ works outside the test's space and can drop it; id_ works inside it.
  std::string url_, space_, admin_, id_;
};

TEST_P(SqlEngineQueriesTest, AutoLimitAndOwnLimits) {
  const Json defaulted = run(id_, "SELECT x FROM t ORDER BY x");
  EXPECT_EQ(defaulted["rows"].size(), 500u);
  EXPECT_EQ(defaulted["autoLimitApplied"], 500);
  // With the automatic limit disabled, all 1000 rows come back.
  EXPECT_EQ(run(id_, "SELECT x FROM t", {{"autoLimit", {{"mode", "disabled"}}}})["rows"].size(), 1000u);
  const Json twenty = run(id_, "SELECT x FROM t", {{"limit", 20}});
  EXPECT_EQ(twenty["rows"].size(), 20u);
  // A limit given as an option is reported in the same field as the default one.
  EXPECT_EQ(twenty["autoLimitApplied"], 20);
  // 700 is above the default 500, so getting all 700 shows that the statement's own LIMIT is left
  // alone.
  const Json own = run(id_, "SELECT x FROM t LIMIT 700");
  EXPECT_EQ(own["rows"].size(), 700u);
  EXPECT_FALSE(own.contains("autoLimitApplied"));
  // The limit of 2 must not touch a statement that writes: all three inserted rows are returned.
  // They stay in t and shift the window read below.
  const Json returning = run(id_, GetParam().returning, {{"limit", 2}});
  EXPECT_EQ(returning["isReadOnly"], false);
  EXPECT_EQ(returning["rows"].size(), 3u);
  EXPECT_FALSE(returning.contains("autoLimitApplied"));
  // The closing semicolon is part of the check: the offset and limit must still apply to the
  // statement before it.
  const Json tracked =
      run(id_, "SELECT x FROM t ORDER BY x;", {{"queryId", "tracked-read"}, {"offset", 990}, {"limit", 20}});
  // 1,003 rows now (1, 2 and 3 twice): the window starts at the 991st.
  Json last = Json::array();
  // Sorted, t reads 1, 1, 2, 2, 3, 3, 4 and so on, so from the seventh row on, position p holds p
  // - 3. Skipping 990 of 1003 rows leaves 13, from 988 (position 991) to 1000, fewer than the
  // limit of 20.
  for (int x = 988; x <= 1000; ++x) last.push_back(Json::array({x}));
  EXPECT_EQ(tracked["rows"], last);
}

TEST_P(SqlEngineQueriesTest, ReadOnlyConnectionRefusesUpdates) {
  const std::string read_only = add(true);
  const Json refused =
      failure("db_queries_execute", {{"connectionId", read_only}, {"query", "UPDATE t SET x = 0"}});
  EXPECT_EQ(refused["code"], "QUERY_010");
  const std::string message = refused["message"];
  // rfind with position 0 tests for a prefix. The message is checked in two parts because the text
  // between the quotes depends on the connection.
  EXPECT_EQ(message.rfind("Connection '", 0), 0u) << message;
  EXPECT_NE(message.find("' is in read-only mode. Write queries are not allowed."), std::string::npos)
      << message;
  // Shows both that the update changed nothing and that the connection still answers reads.
  EXPECT_EQ(run(read_only, "SELECT COUNT(*) FROM t WHERE x = 0")["rows"][0][0], 0);
}

TEST_P(SqlEngineQueriesTest, ReadOnlyConnectionRefusesEverySpellingThatWrites) {
  if (!postgres()) GTEST_SKIP() << "the spellings are PostgreSQL's";
  const std::string read_only = add(true);
  // Texts the server reads as writes, though a reading that stops short of its rules sees reads.
  const std::string texts[] = {
      "EXPLAIN (\"analyze\") DELETE FROM t WHERE x = 1",
      "EXPLAIN (ANALYSE) DELETE FROM t WHERE x = 2",
      "EXPLAIN (analyse true, costs off) UPDATE t SET x = 0 WHERE x = 3",
      "EXPLAIN ANALYSE DELETE FROM t WHERE x = 4",
      "SELECT 1 -- c\r; DELETE FROM t WHERE x = 5",
      "SELECT \xc3\xa9"
      "E'\\'; DELETE FROM t WHERE x = 6; --'",
      "SELECT E'a'\n'\\' , ' ; DELETE FROM t WHERE x = 7; --'",
  };
  // In the last three texts the DELETE stands outside any comment or string. A carriage return
  // ends a "--" comment. The accented letter joins the E after it into one identifier, so the next
  // quote opens a plain string in which the backslash escapes nothing. A string continued on a new
  // line keeps the E form of its first part, so there the backslash does escape the quote.
  for (const std::string& sql : texts) {
    EXPECT_EQ(failure("db_queries_execute", {{"connectionId", read_only}, {"query", sql}})["code"],
              "QUERY_010")
        << sql;
    // On the writable connection the measured plan is refused too: the EXPLAIN texts as writes
    // with RES_003, the ones that begin with SELECT as more than one statement with VALID_001.
    EXPECT_EQ(failure("db_queries_explain_analyze", {{"connectionId", id_}, {"query", sql}})["code"],
              sql.rfind("EXPLAIN", 0) == 0 ? "RES_003" : "VALID_001")
        << sql;
  }
  // Any DELETE that ran would lower the count, and the UPDATE would make the minimum 0.
  EXPECT_EQ(run(read_only, "SELECT COUNT(*), MIN(x) FROM t")["rows"][0], Json::array({1000, 1}));
}

// The server would read the text only up to the NUL and run the first statement alone.
TEST_P(SqlEngineQueriesTest, AStatementWithANulByteIsRefusedBeforeItRuns) {
  // The NUL is added as a character because a literal converted to std::string ends at its first
  // NUL.
  const std::string text = std::string("INSERT INTO t VALUES (5000)") + '\0' + "; DROP TABLE t";
  const Json refused = failure("db_queries_execute", {{"connectionId", id_}, {"query", text}});
  EXPECT_EQ(refused["code"], "VALID_001");
  ok("db_queries_execute_stream", {{"connectionId", id_},
                                   {"query", "SELECT x FROM t LIMIT 5" + text},
                                   {"options", {{"queryId", "nul-stream"}}},
                                   {"onEvent", "__CHANNEL__:9"}});
  const std::vector<Json> events = channel("__CHANNEL__:9");
  // The streaming command itself succeeds; the refusal arrives as the only event, with no "meta"
  // before it.
  ASSERT_EQ(events.size(), 1u) << Json(events).dump();
  EXPECT_EQ(events[0]["data"]["code"], "VALID_001");
  // That t can still be counted also shows the DROP after the NUL did not run.
  EXPECT_EQ(run(id_, "SELECT COUNT(*) FROM t WHERE x = 5000")["rows"][0][0], 0);
}

TEST_P(SqlEngineQueriesTest, StreamOfAnOwnLimitComesInRampingChunks) {
  // Brings t to 1300 rows, so the stream ends at its LIMIT of 1200 and not at the end of the
  // table.
  run(id_, "INSERT INTO t " + GetParam().numbers(1001, 1300));
  const std::vector<Json> events = stream("SELECT x FROM t ORDER BY x LIMIT 1200", 1);
  std::vector<std::string> shape;
  for (const Json& event : events) {
    shape.push_back(event["type"].get<std::string>() +
                    (event["type"] == "rows" ? " " + std::to_string(event["data"]["rows"].size()) : ""));
  }
  // The chunks grow from 25 to 100 to 500 and stay there; the last holds what is left: 25 + 100 +
  // 500 + 500 + 75 = 1200.
  EXPECT_EQ(shape, (std::vector<std::string>{"meta", "rows 25", "rows 100", "rows 500", "rows 500", "rows 75",
                                             "done"}));
  EXPECT_EQ(events.back()["data"]["totalStreamed"], 1200);

  const std::vector<Json> fallback = stream("SELECT x FROM t", 2);
  // Without a LIMIT of its own the read gets the default of 500, and the rows come in one chunk
  // between "meta" and "done".
  ASSERT_EQ(fallback.size(), 3u);
  EXPECT_EQ(fallback[1]["data"]["rows"].size(), 500u);
  EXPECT_EQ(fallback[0]["data"]["autoLimitApplied"], 500);
  EXPECT_EQ(fallback[2]["data"]["totalStreamed"], 500);
}

TEST_P(SqlEngineQueriesTest, CancelEndsASleepingStatement) {
  // The command blocks until its statement ends, so it needs a thread of its own while this one
  // cancels it. std::launch::async rules out a deferred call, which would not start before get().
  auto sleeping = std::async(std::launch::async, [&] {
    return app_.invoke(
        "db_queries_execute",
        {{"connectionId", id_}, {"query", GetParam().sleep}, {"options", {{"queryId", "nap"}}}});
  });
  EXPECT_EQ(cancel_when_running("nap")["outcome"], "requested");
  ASSERT_EQ(sleeping.wait_for(20s), std::future_status::ready);  // a hang guard, not a timing claim
  const Answer answer = sleeping.get();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value["code"], "QUERY_002");
  // A cancelled query must leave the list of active ones, and the connection must still take the
  // next statement.
  EXPECT_EQ(ok("db_queries_list_active", Json::object()), Json::array());
  EXPECT_EQ(run(id_, "SELECT 1 AS one")["rows"][0][0], 1);
}

TEST_P(SqlEngineQueriesTest, CancelEndsAStreamWaitingForItsFirstRow) {
  auto streaming = std::async(std::launch::async, [&] {
    return app_.invoke("db_queries_execute_stream", {{"connectionId", id_},
                                                     {"query", GetParam().sleep + " LIMIT 1"},
                                                     {"options", {{"queryId", "slow-stream"}}},
                                                     {"onEvent", "__CHANNEL__:9"}});
  });
  cancel_when_running("slow-stream");
  ASSERT_EQ(streaming.wait_for(20s), std::future_status::ready);  // a hang guard, not a timing claim
  // A cancelled stream still answers null; the cancellation shows only as its last event, an error
  // with QUERY_002.
  EXPECT_TRUE(streaming.get().value.is_null());
  const std::vector<Json> events = channel("__CHANNEL__:9");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["type"], "error");
  EXPECT_EQ(events.back()["data"]["code"], "QUERY_002");
  EXPECT_EQ(ok("db_queries_list_active", Json::object()), Json::array());
}

TEST_P(SqlEngineQueriesTest, ExplainTakesOneStatementAndAnalyzesOnlyReads) {
  const Json plan =
      ok("db_queries_explain", {{"connectionId", id_}, {"query", "SELECT x FROM t WHERE x > 10"}});
  EXPECT_EQ(plan["query"], "SELECT x FROM t WHERE x > 10");
  // PostgreSQL's plan arrives as a parsed tree, MariaDB's as JSON text in "raw" that has to be
  // parsed here.
  if (postgres()) {
    ASSERT_TRUE(plan.contains("tree"));
    EXPECT_FALSE(plan["tree"]["label"].get<std::string>().empty());
  } else {
    EXPECT_EQ(plan["format"], "json");
    EXPECT_TRUE(Json::parse(plan["raw"].get<std::string>()).contains("query_block"));
  }
  EXPECT_TRUE(ok("db_queries_explain_analyze", {{"connectionId", id_}, {"query", "SELECT COUNT(*) FROM t"}})
                  .contains("raw"));
  EXPECT_EQ(
      failure("db_queries_explain", {{"connectionId", id_}, {"query", "SELECT 1; DELETE FROM t"}})["code"],
      "VALID_001");
  EXPECT_EQ(failure("db_queries_explain_analyze",
                    {{"connectionId", id_}, {"query", "INSERT INTO t VALUES (-9)"}})["code"],
            "RES_003");
  // The marker -9 lies outside the 1 to 1000 in t, so a count of 0 proves the refused insert never
  // took effect.
  EXPECT_EQ(run(id_, "SELECT COUNT(*) FROM t WHERE x = -9")["rows"][0][0], 0);
  // Comparing the dumped text checks the order of the fields as well as their values.
  EXPECT_EQ(
      ok("db_queries_classify", {{"connectionId", id_}, {"query", "ALTER TABLE t ADD COLUMN y int"}}).dump(),
      R"({"kind":"ddl","isReadOnly":false})");
}

TEST_P(SqlEngineQueriesTest, BatchCommitsOrRollsBackWhole) {
  // The command succeeds even when the batch fails and reports that in "success". Only the insert
  // before the failing statement has a result, and the count below shows that it was rolled back.
  const Json failed =
      ok("db_queries_execute_in_transaction",
         {{"connectionId", id_}, {"queries", {"INSERT INTO t VALUES (-1)", GetParam().failing}}});
  EXPECT_EQ(failed["success"], false) << failed.dump();
  EXPECT_EQ(failed["results"].size(), 1u);
  EXPECT_EQ(run(id_, "SELECT COUNT(*) FROM t WHERE x < 0")["rows"][0][0], 0);
  const Json done =
      ok("db_queries_execute_in_transaction",
         {{"connectionId", id_}, {"queries", {"INSERT INTO t VALUES (-1)", "INSERT INTO t VALUES (-2)"}}});
  EXPECT_EQ(done["success"], true) << done.dump();
  EXPECT_EQ(run(id_, "SELECT COUNT(*) FROM t WHERE x < 0")["rows"][0][0], 2);
}

// MySQL commits around data definition by itself: such a batch is refused before anything runs.
TEST_P(SqlEngineQueriesTest, ABatchWithAnImplicitlyCommittingStatementIsRefusedBeforeItRuns) {
  if (postgres()) GTEST_SKIP() << "PostgreSQL rolls data definition back with the batch";
  const Json refused =
      failure("db_queries_execute_in_transaction",
              {{"connectionId", id_},
               {"queries",
                {"INSERT INTO t VALUES (-1)", "CREATE TABLE qm_made (a INT)", "INSERT INTO t VALUES (-2)"}}});
  // Here the command itself fails, unlike a batch that breaks midway, which answers with success
  // false.
  EXPECT_EQ(refused["code"], "VALID_001");
  // The message counts statements from 1, so the CREATE TABLE at index 1 is statement 2.
  EXPECT_NE(
      refused["message"].get<std::string>().find("Statement 2 of the statement list (CREATE TABLE qm_made"),
      std::string::npos)
      << refused.dump();
  // The insert ahead of the CREATE TABLE must be absent too, which shows the whole list is
  // examined before the first statement runs.
  EXPECT_EQ(run(id_, "SELECT COUNT(*) FROM t WHERE x < 0")["rows"][0][0], 0);
  EXPECT_EQ(run(id_,
                "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND "
                "TABLE_NAME = 'qm_made'")["rows"][0][0],
            0);
}

// Only a value read from one column of the one table can be saved back from the grid.
TEST_P(SqlEngineQueriesTest, OnlyColumnsOfTheOneSourceTableAreEditable) {
  if (postgres()) GTEST_SKIP() << "the PostgreSQL provider marks its columns its own way";
  run(id_, "CREATE TABLE w (id INT PRIMARY KEY, txt VARCHAR(10))");
  run(id_, "INSERT INTO w VALUES (1, 'a')");
  const auto editability = [&](const std::string& sql) {
    std::vector<std::string> found;
    // The reply needs a name: looping over run(...)["columns"] directly would leave the loop with
    // a reference into a destroyed temporary.
    const Json reply = run(id_, sql);
    for (const Json& column : reply["columns"]) found.push_back(column["editability"]);
    return found;
  };
  // The first column carries the name of a real column but a computed value, so matching by name
  // alone would wrongly mark it native.
  EXPECT_EQ(editability("SELECT UPPER(txt) AS txt, id, 1 + 1 AS two FROM w"),
            (std::vector<std::string>{"readonly", "native", "readonly"}));
  EXPECT_EQ(editability("SELECT id, txt FROM w"), (std::vector<std::string>{"native", "native"}));
  // Both columns come from w, but the statement reads w twice, so neither counts as a column of
  // one source table.
  EXPECT_EQ(editability("SELECT a.id, b.txt FROM w a JOIN w b ON b.id = a.id"),
            (std::vector<std::string>{"readonly", "readonly"}));
  // Two columns of one name cannot be wrapped for the page; the page comes all the same.
  const Json twice = run(id_, "SELECT x, x FROM t ORDER BY x", {{"limit", 5}});
  ASSERT_EQ(twice["rows"].size(), 5u) << twice.dump();
  EXPECT_EQ(twice["rows"][4], Json::array({5, 5}));
}

// Rows of a set operation may come from any of its tables: none of its columns is editable or a
// key of the table the grid shows, however it is read (whole, as a page, or beside that table's
// metadata), nor is a computed value; a set operation in a filter, or a plain derived table over
// the table, leaves the read editable.
TEST_P(SqlEngineQueriesTest, NoColumnOfASetOperationIsEditableOrAKey) {
  run(id_, "CREATE TABLE w (id INT PRIMARY KEY, txt VARCHAR(10))");
  run(id_, "CREATE TABLE v (id INT PRIMARY KEY, txt2 VARCHAR(10))");
  // Every case answers rows (an empty answer has no columns).
  run(id_, "INSERT INTO w VALUES (1, 'a'), (2, 'b')");
  // The tables share only (2, 'b'), so INTERSECT answers that row and EXCEPT answers (1, 'a').
  run(id_, "INSERT INTO v VALUES (2, 'b'), (3, 'c')");
  const struct {
    const char* sql;
    // Also the expected "primaryKey" of the first column when the table's metadata is asked for.
    bool id_editable;
    bool txt_editable;
  } cases[] = {
      {"SELECT id, txt FROM w UNION SELECT id, txt2 FROM v", false, false},
      {"SELECT id, txt FROM w UNION ALL SELECT id, txt2 FROM v", false, false},
      {"(SELECT id, txt FROM w) INTERSECT (SELECT id, txt2 FROM v)", false, false},
      {"SELECT id, txt FROM w EXCEPT SELECT id, txt2 FROM v", false, false},
      {"SELECT * FROM (SELECT id, txt FROM w UNION SELECT id, txt2 FROM v) AS d WHERE id > 0", false, false},
      {"WITH d AS (SELECT id, txt FROM w UNION ALL SELECT id, txt2 FROM v) SELECT id, txt FROM d", false,
       false},
      {"SELECT id, UPPER(txt) AS txt FROM w", true, false},
      {"SELECT id, txt FROM w", true, true},
      {"SELECT * FROM (SELECT id, txt FROM w) AS d WHERE id > 0", true, true},
      {"SELECT id, txt FROM w WHERE id IN (SELECT id FROM v UNION SELECT 1)", true, true},
  };
  // PostgreSQL names the table by its schema within the connection's database.
  const Json table = postgres() ? Json{{"database", run(id_, "SELECT current_database()")["rows"][0][0]},
                                       {"table", space_ + ".w"}}
                                : Json{{"database", space_}, {"table", "w"}};
  // Whole, as a page, with the table's metadata, and with both. Each of the ten statements is read
  // in all four ways, because the marks must not depend on the way a statement is read.
  const Json readings[] = {
      nullptr, {{"limit", 5}}, {{"tableContext", table}}, {{"tableContext", table}, {"limit", 5}}};
  const auto shown = [](bool editable) { return editable ? "native" : "readonly"; };
  for (const auto& c : cases) {
    for (const Json& options : readings) {
      // MariaDB names a derived table's columns as the derived table's, whatever it reads: beside
      // w's metadata nothing says they are w's own, so none is w's key or editable there.
      const bool unplaced = !postgres() && options.contains("tableContext") &&
                            std::string_view(c.sql).starts_with("SELECT * FROM (SELECT id, txt FROM w) AS d");
      const bool id_editable = c.id_editable && !unplaced, txt_editable = c.txt_editable && !unplaced;
      const Json reply = run(id_, c.sql, options);
      // Stops the test before the columns are indexed if a reply has fewer or more than two.
      ASSERT_EQ(reply["columns"].size(), 2u) << c.sql << " " << options.dump();
      EXPECT_EQ(reply["columns"][0]["editability"], shown(id_editable)) << c.sql << " " << options.dump();
      EXPECT_EQ(reply["columns"][1]["editability"], shown(txt_editable)) << c.sql << " " << options.dump();
      if (options.contains("tableContext")) {
        // The key mark follows the editable mark: an id that may come from another table must not
        // be taken for w's key, even though w has a key column of that name.
        EXPECT_EQ(reply["columns"][0]["primaryKey"], id_editable) << c.sql << " " << options.dump();
      }
    }
  }
}

// A measured plan runs its statement; whatever that statement writes is rolled back.
TEST_P(SqlEngineQueriesTest, AMeasuredPlanLeavesNoWriteBehind) {
  if (postgres()) GTEST_SKIP() << "covered by the PostgreSQL provider's own suite";
  // Hides an insert behind a SELECT, so the text passes as a read and is measured, which really
  // runs it. The function lives in the test's own database and goes when that is dropped.
  run(id_,
      "CREATE FUNCTION qm_writes() RETURNS INT MODIFIES SQL DATA BEGIN INSERT INTO t VALUES (-7); RETURN 1; "
      "END");
  EXPECT_TRUE(ok("db_queries_explain_analyze", {{"connectionId", id_}, {"query", "SELECT qm_writes()"}})
                  .contains("raw"));
  // The call inserted -7 while it was measured; a count of 0 shows that the write was undone.
  EXPECT_EQ(run(id_, "SELECT COUNT(*) FROM t WHERE x = -7")["rows"][0][0], 0);
}

// Runs every test once per engine and ends its name with the engine's instead of an index, as in
// AutoLimitAndOwnLimits/MariaDB.
INSTANTIATE_TEST_SUITE_P(Engines, SqlEngineQueriesTest, ::testing::Values(kPostgres, kMariadb),
                         [](const ::testing::TestParamInfo<SqlEngine>& info) { return info.param.name; });

}  // namespace
}  // namespace quillmere::testing
