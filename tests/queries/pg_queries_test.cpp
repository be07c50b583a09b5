/*
 * Runs statements through the app's query commands against a live PostgreSQL server and checks
 * rows, limits, refusals, stream events, cancellation, plans and batches. Setup opens two
 * connections: one that creates and later drops a schema, and one whose search path points at that
 * schema, where a table of 1,000 integers is built. The tests send commands through small helpers
 * and compare the JSON replies. In the cancellation tests the statement runs on a second thread
 * while the test thread asks for its end, and the query id links the two.
 */
#include <unistd.h>

#include <future>
#include <thread>

#include "query_app_fixture.h"
#include "support/test_servers.h"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

// Each test works in a schema of its own on the local server.
class PgQueriesTest : public QueryAppTest {
 protected:
  void SetUp() override {
    QM_REQUIRE_TEST_SERVER(url_, "QM_TEST_PG_URL");
    static int counter = 0;
    // The process id keeps apart runs that share a server, and the counter keeps apart tests in
    // one process: process 412 names its second schema qm_queries_412_2.
    schema_ = "qm_queries_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    admin_ = add_postgres(url_ + "?sslmode=require");
    run(admin_, "CREATE SCHEMA " + schema_);
    // %3D is an encoded equals sign, so the server receives -csearch_path=<schema> and the bare
    // name t resolves there. The schema has to exist before the CREATE TABLE below.
    id_ = add_postgres(url_ + "?sslmode=require&options=-csearch_path%3D" + schema_);
    run(id_, "CREATE TABLE t AS SELECT g AS x FROM generate_series(1, 1000) g");
  }
  void TearDown() override {
    // admin_ is still empty when SetUp ends before the first connection is made, and then there is
    // no schema to drop.
    if (!admin_.empty()) run(admin_, "DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
  }

  Json run(const std::string& id, const std::string& sql, Json options = nullptr) {
    return ok("db_queries_execute", {{"connectionId", id}, {"query", sql}, {"options", options}});
  }

  // The number names both the channel and the query id, so two streams in one test need different
  // numbers to keep their events apart. The command itself answers null; the rows are read from
  // the channel afterwards.
  std::vector<Json> stream(const std::string& sql, int number) {
    const std::string reference = "__CHANNEL__:" + std::to_string(number);
    EXPECT_EQ(ok("db_queries_execute_stream", {{"connectionId", id_},
                                               {"query", sql},
                                               {"options", {{"queryId", "stream-" + std::to_string(number)}}},
                                               {"onEvent", reference}}),
              Json(nullptr));
    return channel(reference);
  }

  std::string url_, schema_, admin_, id_;
};

TEST_F(PgQueriesTest, AutoLimitAndOwnLimits) {
  const Json defaulted = run(id_, "SELECT x FROM t ORDER BY x");
  EXPECT_EQ(defaulted["rows"].size(), 500u);
  EXPECT_EQ(defaulted["autoLimitApplied"], 500);
  EXPECT_EQ(run(id_, "SELECT x FROM t", {{"autoLimit", {{"mode", "disabled"}}}})["rows"].size(), 1000u);
  const Json twenty = run(id_, "SELECT x FROM t", {{"limit", 20}});
  EXPECT_EQ(twenty["rows"].size(), 20u);
  EXPECT_EQ(twenty["autoLimitApplied"], 20);
  // A LIMIT in the statement wins over the default of 500: all 700 rows come back, and the reply
  // has no autoLimitApplied key.
  const Json own = run(id_, "SELECT x FROM t LIMIT 700");
  EXPECT_EQ(own["rows"].size(), 700u);
  EXPECT_FALSE(own.contains("autoLimitApplied"));
  // The limit of 2 does not cut what a write returns, so all three rows come back. The insert also
  // leaves second copies of 1, 2 and 3, which the window below counts on.
  const Json returning =
      run(id_, "INSERT INTO t SELECT g FROM generate_series(1, 3) g RETURNING x", {{"limit", 2}});
  EXPECT_EQ(returning["isReadOnly"], false);
  EXPECT_EQ(returning["rows"].size(), 3u);
  EXPECT_FALSE(returning.contains("autoLimitApplied"));
  // With a query id the statement is tracked; the window still holds.
  const Json tracked =
      run(id_, "SELECT x FROM t ORDER BY x;", {{"queryId", "tracked-read"}, {"offset", 990}, {"limit", 20}});
  // 1,003 rows now (1, 2 and 3 twice): the window starts at the 991st.
  Json last = Json::array();
  // Sorted, the three duplicates push every value from 4 up three places on, so 988 is the 991st
  // row. From there to 1000 are 13 rows, fewer than the limit of 20.
  for (int x = 988; x <= 1000; ++x) last.push_back(Json::array({x}));
  EXPECT_EQ(tracked["rows"], last);
}

TEST_F(PgQueriesTest, ReadOnlyConnectionRefusesUpdates) {
  const std::string read_only =
      add_postgres(url_ + "?sslmode=require&options=-csearch_path%3D" + schema_, true);
  const Json refused =
      failure("db_queries_execute", {{"connectionId", read_only}, {"query", "UPDATE t SET x = 0"}});
  // The message quotes the connection's name; this is the third connection the test adds, after
  // the two from SetUp.
  EXPECT_EQ(refused["code"], "QUERY_010");
  EXPECT_EQ(refused["message"], "Connection 'Pg 3' is in read-only mode. Write queries are not allowed.");
  EXPECT_EQ(run(read_only, "SELECT COUNT(*) FROM t WHERE x = 0")["rows"][0][0], 0);
}

TEST_F(PgQueriesTest, ReadOnlyConnectionRefusesEverySpellingThatWrites) {
  const std::string read_only =
      add_postgres(url_ + "?sslmode=require&options=-csearch_path%3D" + schema_, true);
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
  // Each text goes to two commands. The read-only connection refuses it as a write;
  // explain-analyze on the writable connection refuses it too, with RES_003 for texts that start
  // with EXPLAIN and VALID_001 for the others, which hold two statements. In the fifth text, for
  // example, PostgreSQL ends the -- comment at the carriage return, so the DELETE after it is
  // live.
  for (const std::string& sql : texts) {
    EXPECT_EQ(failure("db_queries_execute", {{"connectionId", read_only}, {"query", sql}})["code"],
              "QUERY_010")
        << sql;
    EXPECT_EQ(failure("db_queries_explain_analyze", {{"connectionId", id_}, {"query", sql}})["code"],
              sql.rfind("EXPLAIN", 0) == 0 ? "RES_003" : "VALID_001")
        << sql;
  }
  // A DELETE that got through would lower the count, and the UPDATE to 0 would lower the minimum,
  // so the pair covers both kinds of write.
  EXPECT_EQ(run(read_only, "SELECT COUNT(*), MIN(x) FROM t")["rows"][0], Json::array({1000, 1}));
}

TEST_F(PgQueriesTest, StreamOfAnOwnLimitComesInRampingChunks) {
  // With 1,300 rows the table is larger than the LIMIT of 1200, so the total below comes from the
  // limit and not from running out of rows.
  run(id_, "INSERT INTO t SELECT g FROM generate_series(1001, 1300) g");
  const std::vector<Json> events = stream("SELECT x FROM t ORDER BY x LIMIT 1200", 1);
  std::vector<std::string> shape;
  for (const Json& event : events) {
    shape.push_back(event["type"].get<std::string>() +
                    (event["type"] == "rows" ? " " + std::to_string(event["data"]["rows"].size()) : ""));
  }
  // The chunks grow from 25 to 100 to 500 and then stay at 500; the last holds the remainder, 1200
  // - 25 - 100 - 500 - 500 = 75.
  EXPECT_EQ(shape, (std::vector<std::string>{"meta", "rows 25", "rows 100", "rows 500", "rows 500", "rows 75",
                                             "done"}));
  EXPECT_EQ(events.back()["data"]["totalStreamed"], 1200);

  const std::vector<Json> fallback = stream("SELECT x FROM t", 2);
  // Three events are expected: meta, one rows event and done. The assertion stops the test before
  // the indexing below if there are fewer.
  ASSERT_EQ(fallback.size(), 3u);
  EXPECT_EQ(fallback[1]["data"]["rows"].size(), 500u);
  EXPECT_EQ(fallback[0]["data"]["autoLimitApplied"], 500);
  EXPECT_EQ(fallback[2]["data"]["totalStreamed"], 500);
}

TEST_F(PgQueriesTest, CancelEndsASleepingStatement) {
  auto sleeping = std::async(std::launch::async, [&] {
    return app_.invoke(
        "db_queries_execute",
        {{"connectionId", id_}, {"query", "SELECT pg_sleep(30)"}, {"options", {{"queryId", "nap"}}}});
  });
  Json report;
  // A cancel can arrive before the statement is registered, so it is repeated until one is taken
  // up. The first pass is entered because report is still null; 500 tries with 10 ms pauses wait
  // at least five seconds before giving up.
  for (int i = 0; i < 500 && report["outcome"] != "requested"; ++i) {
    std::this_thread::sleep_for(10ms);
    report = ok("db_queries_cancel", {{"queryId", "nap"}});
  }
  EXPECT_EQ(report["outcome"], "requested");
  ASSERT_EQ(sleeping.wait_for(20s), std::future_status::ready);  // a hang guard, not a timing claim
  const Answer answer = sleeping.get();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value["code"], "QUERY_002");
  EXPECT_EQ(ok("db_queries_list_active", Json::object()), Json::array());
  // The cancel ends the statement but leaves the connection usable.
  EXPECT_EQ(run(id_, "SELECT 1 AS one")["rows"][0][0], 1);
}

TEST_F(PgQueriesTest, CancelEndsAStreamWaitingForItsFirstRow) {
  auto streaming = std::async(std::launch::async, [&] {
    return app_.invoke("db_queries_execute_stream", {{"connectionId", id_},
                                                     {"query", "SELECT pg_sleep(30) LIMIT 1"},
                                                     {"options", {{"queryId", "slow-stream"}}},
                                                     {"onEvent", "__CHANNEL__:9"}});
  });
  Json report;
  for (int i = 0; i < 500 && report["outcome"] != "requested"; ++i) {
    std::this_thread::sleep_for(10ms);
    report = ok("db_queries_cancel", {{"queryId", "slow-stream"}});
  }
  ASSERT_EQ(streaming.wait_for(20s), std::future_status::ready);  // a hang guard, not a timing claim
  // A cancelled stream still answers null from the command; the cancellation is told as the last
  // event on the channel.
  EXPECT_TRUE(streaming.get().value.is_null());
  const std::vector<Json> events = channel("__CHANNEL__:9");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["type"], "error");
  EXPECT_EQ(events.back()["data"]["code"], "QUERY_002");
  EXPECT_EQ(ok("db_queries_list_active", Json::object()), Json::array());
}

TEST_F(PgQueriesTest, ExplainTakesOneStatementAndAnalyzesOnlyReads) {
  const Json plan =
      ok("db_queries_explain", {{"connectionId", id_}, {"query", "SELECT x FROM t WHERE x > 10"}});
  EXPECT_EQ(plan["query"], "SELECT x FROM t WHERE x > 10");
  ASSERT_TRUE(plan.contains("tree"));
  EXPECT_FALSE(plan["tree"]["label"].get<std::string>().empty());
  EXPECT_TRUE(ok("db_queries_explain_analyze", {{"connectionId", id_}, {"query", "SELECT COUNT(*) FROM t"}})
                  .contains("raw"));
  EXPECT_EQ(
      failure("db_queries_explain", {{"connectionId", id_}, {"query", "SELECT 1; DELETE FROM t"}})["code"],
      "VALID_001");
  // EXPLAIN ANALYZE really executes its statement, so a write is refused. The count of -9 below
  // shows that the insert did not run.
  EXPECT_EQ(failure("db_queries_explain_analyze",
                    {{"connectionId", id_}, {"query", "INSERT INTO t VALUES (-9)"}})["code"],
            "RES_003");
  EXPECT_EQ(run(id_, "SELECT COUNT(*) FROM t WHERE x = -9")["rows"][0][0], 0);
  // Comparing the dumped text also fixes the order of the keys, not just their values.
  EXPECT_EQ(
      ok("db_queries_classify", {{"connectionId", id_}, {"query", "ALTER TABLE t ADD COLUMN y int"}}).dump(),
      R"({"kind":"ddl","isReadOnly":false})");
}

TEST_F(PgQueriesTest, BatchCommitsOrRollsBackWhole) {
  const Json failed = ok("db_queries_execute_in_transaction",
                         {{"connectionId", id_}, {"queries", {"INSERT INTO t VALUES (-1)", "SELECT 1/0"}}});
  EXPECT_EQ(failed["success"], false);
  // Two statements were sent but one result is listed, because the division by zero ends the
  // batch. The insert before it succeeded and is undone with it.
  EXPECT_EQ(failed["results"].size(), 1u);
  EXPECT_EQ(run(id_, "SELECT COUNT(*) FROM t WHERE x < 0")["rows"][0][0], 0);
  const Json done =
      ok("db_queries_execute_in_transaction",
         {{"connectionId", id_}, {"queries", {"INSERT INTO t VALUES (-1)", "INSERT INTO t VALUES (-2)"}}});
  EXPECT_EQ(done["success"], true);
  // Had the first batch left its -1 behind, the count would be 3.
  EXPECT_EQ(run(id_, "SELECT COUNT(*) FROM t WHERE x < 0")["rows"][0][0], 2);
}

}  // namespace
}  // namespace quillmere::testing
