/*
 * Runs the export commands against PostgreSQL and checks the answers, the progress events and the
 * files left behind. SetUp connects as id_ and creates schema_, and table() puts that schema
 * before a name. The cancel tests share one pattern: the export runs on a second thread through
 * std::async, the test thread waits for a sign that it is under way or for a short delay, sends
 * exports_cancel, and then collects the answer within a time limit. A cancelled export is expected
 * to answer QUERY_002 and to leave no partial file.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "export_app.h"
#include "export_test_util.h"
#include "support/pg_connection_config.h"
#include "support/test_servers.h"

namespace quillmere::testing {
namespace {

// The export commands against the local PostgreSQL server, each test in a schema of its own.
class PgExportTest : public ExportApp {
 protected:
  void SetUp() override {
    std::string url;
    QM_REQUIRE_TEST_SERVER(url, "QM_TEST_PG_URL");
    const std::optional<Json> config = pg_connection_config(url);
    ASSERT_TRUE(config) << url;
    static int counter = 0;
    // The process id separates test processes using the same database, the counter the tests
    // within one process.
    schema_ = "qm_export_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    id_ = connect({{"name", schema_}, {"type", "postgresql"}, {"config", *config}});
    execute(id_, "CREATE SCHEMA " + schema_);
  }
  void TearDown() override {
    // CASCADE removes the tables a test made along with the schema. id_ is empty when SetUp
    // stopped before connecting.
    if (!id_.empty()) execute(id_, "DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
  }

  // Builds the arguments of exports_query; the options object goes in as given, so a test chooses
  // its file path and settings there.
  Json query_args(const std::string& sql, const std::string& format, Json options) const {
    return {{"connectionId", id_},
            {"query", sql},
            {"databaseName", "qm"},
            {"format", format},
            {"options", options}};
  }

  // The name goes into SQL unquoted, where PostgreSQL folds it to lower case, so names passed here
  // should be lower case already.
  std::string table(const std::string& name) const { return schema_ + "." + name; }

  std::string schema_, id_;
};

TEST_F(PgExportTest, AnUnknownFormatIsRefusedBeforeAnythingIsWritten) {
  const Json error = fail("exports_query", query_args("SELECT 1", "xlsx", {{"filePath", path("x.xlsx")}}));
  EXPECT_EQ(error.value("code", ""), "VALID_008");
  EXPECT_EQ(error.value("message", ""), "Unsupported export format");
  // The refusal has to come before the target is opened, or an empty x.xlsx would be listed here.
  EXPECT_TRUE(files().empty());
}

TEST_F(PgExportTest, ProgressCountsTheChunksOfAQuery) {
  // The format is written in capitals here and in small letters in other tests; both are accepted.
  ok("exports_query", query_args("SELECT g AS n, 'row ' || g AS label FROM generate_series(1, 1250) g", "CSV",
                                 {{"filePath", path("q.csv")}}));
  const std::vector<Json> progress = events("export://progress");
  ASSERT_GE(progress.size(), 2u);
  // The first event comes before any row is counted, and a query reports as query_result since it
  // has no table name. Comparing the dumped text also fixes the order of the keys.
  EXPECT_EQ(progress.front().dump(), R"({"rowsExported":0,"totalRows":0,"tableName":"query_result"})");
  EXPECT_EQ(progress.back().dump(), R"({"rowsExported":1250,"totalRows":1250,"tableName":"query_result"})");
  const std::string text = read_file(path("q.csv"));
  EXPECT_TRUE(text.starts_with("n,label\r\n1,row 1\r\n"));
  EXPECT_TRUE(text.ends_with("1250,row 1250\r\n"));
  EXPECT_EQ(files(), (std::vector<std::string>{"q.csv"}));
}

TEST_F(PgExportTest, CancelWithNothingRunningAnswersNullAndTheNextExportRuns) {
  // With no export to stop the answer is null, and the request is not kept for later: the export
  // that follows runs to its end.
  EXPECT_EQ(ok("exports_cancel", Json::object()), Json(nullptr));
  ok("exports_query", query_args("SELECT true AS yes", "json", {{"filePath", path("a.json")}}));
  EXPECT_EQ(read_file(path("a.json")), "[\n{\n  \"yes\": true\n}\n]");
}

TEST_F(PgExportTest, ACancelledExportLeavesTheTargetAsItWas) {
  { std::ofstream(path("big.csv")) << "earlier"; }
  // The future of std::async waits for its thread when destroyed. A failed ASSERT that returns
  // early therefore still lets the export end before the objects its lambda refers to are gone.
  auto running = std::async(std::launch::async, [&] {
    return invoke("exports_query", query_args("SELECT g, md5(g::text) FROM generate_series(1, 5000000) g",
                                              "csv", {{"filePath", path("big.csv")}}));
  });
  // Cancelling only after rows have been counted makes sure the export is in the middle of its
  // work, with output already produced.
  ASSERT_TRUE(wait_for_progress([](const Json& p) { return p.value("rowsExported", 0) > 0; }));
  // An export that starts and ends meanwhile leaves the cancel reaching the long one.
  ok("exports_query", query_args("SELECT 1 AS one", "csv", {{"filePath", path("small.csv")}}));
  const Json report = ok("exports_cancel", Json::object());
  // With an export running the cancel answers an object, unlike the null it gives when idle.
  ASSERT_TRUE(report.is_object()) << report.dump();
  ASSERT_EQ(running.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const Answer answer = running.get();
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.value.value("code", ""), "QUERY_002") << answer.value.dump();
  // The earlier text must survive although rows were already exported, so they may not go into the
  // target before the export is complete. The listing then shows that no working file stays
  // behind.
  EXPECT_EQ(read_file(path("big.csv")), "earlier");
  EXPECT_EQ(files(), (std::vector<std::string>{"big.csv", "small.csv"}));
}

TEST_F(PgExportTest, AStatementStoppedOnTheServerAnswersTheCancel) {
  // No row comes before the server stops the statement: its error is the cancel's.
  const std::string slept = table("slept");
  // A table of one row makes pg_sleep run once, and gives the statement a relation whose lock can
  // be looked up from the other connection work.
  execute(id_, "CREATE TABLE " + slept + " AS SELECT 1 AS a");
  auto running = std::async(std::launch::async, [&] {
    return invoke("exports_query",
                  query_args("SELECT pg_sleep(30) FROM " + slept, "csv", {{"filePath", path("slept.csv")}}));
  });
  // Running on the server: an active backend holds its table (the text it shows may be a FETCH
  // of the statement's cursor rather than the statement).
  const std::string seen =
      "SELECT count(*) FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid WHERE l.relation = '" +
      slept + "'::regclass AND a.state = 'active' AND a.pid <> pg_backend_pid()";
  bool active = false;
  // Polls at most 500 times with 10 ms between, about 5 s plus the time of the queries, and stops
  // at the first sighting.
  for (int i = 0; i < 500 && !active; ++i) {
    active = execute(id_, seen)["rows"][0][0] == 1;
    if (!active) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(active);
  ok("exports_cancel", Json::object());
  // The sleep lasts 30 s and polling takes about 5 s at most, so some 25 s would remain. An answer
  // within 20 s means the statement was stopped and did not simply run out.
  ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const Answer answer = running.get();
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.value.value("code", ""), "QUERY_002") << answer.value.dump();
  EXPECT_TRUE(files().empty());
}

TEST_F(PgExportTest, EveryCancelAnswersTheCancelOrTheFinishedExport) {
  // Cancels land anywhere in a run: before its statement, between chunks, while the server
  // stops it, or after the file is complete. Each run answers QUERY_002 and leaves no file, or
  // succeeds with the whole file.
  const std::string sql = "SELECT g, md5(g::text) FROM generate_series(1, 20000) g";
  int cancelled = 0;
  for (int round = 0; round < 200; ++round) {
    const std::string name = "r" + std::to_string(round) + ".csv";
    auto running = std::async(std::launch::async, [&] {
      return invoke("exports_query", query_args(sql, "csv", {{"filePath", path(name)}}));
    });
    // The delay grows by 250 microseconds a round, from 0 to 9750, and starts over after 40
    // rounds, so 200 rounds make five sweeps. Round 41, for example, waits 250 microseconds.
    std::this_thread::sleep_for(std::chrono::microseconds(250 * (round % 40)));
    // ok accepts both answers of the cancel, null when the export is not running at that moment
    // and an object when it is.
    ok("exports_cancel", Json::object());
    ASSERT_EQ(running.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const Answer answer = running.get();
    if (answer.ok) {
      // The last row carries g = 20000 and its md5, so a file cut short cannot end this way.
      EXPECT_TRUE(read_file(path(name)).ends_with("\r\n20000,d9798cdf31c02d86b8b81cc119d94836\r\n"))
          << "round " << round;
    } else {
      ++cancelled;
      ASSERT_EQ(answer.value.value("code", ""), "QUERY_002")
          << "round " << round << ": " << answer.value.dump();
      EXPECT_FALSE(std::filesystem::exists(path(name)));
    }
  }
  // Without a single cancelled round the loop would pass while checking finished exports only.
  EXPECT_GT(cancelled, 0);
}

TEST_F(PgExportTest, TablesCancelledInTheSecondKeepTheFirstAndNeverWriteTheThird) {
  execute(id_, "CREATE TABLE " + table("t1") + " AS SELECT g AS id FROM generate_series(1, 10) g");
  // Two million hashed rows keep the second export busy long enough for the cancel to reach it;
  // the first table is tiny so that it is finished by then.
  execute(id_, "CREATE TABLE " + table("t2") +
                   " AS SELECT g AS id, md5(g::text) AS h FROM generate_series(1, 2000000) g");
  execute(id_, "CREATE TABLE " + table("t3") + " AS SELECT 1 AS id");
  const Json targets = Json::array({{{"table", table("t1")}, {"filePath", path("1.json")}},
                                    {{"table", table("t2")}, {"filePath", path("2.json")}},
                                    {{"table", table("t3")}, {"filePath", path("3.json")}}});
  auto running = std::async(std::launch::async, [&] {
    return invoke("exports_tables",
                  {{"connectionId", id_}, {"databaseName", "qm"}, {"tables", targets}, {"format", "json"}});
  });
  const std::string second = table("t2");
  // Progress names the table just as the target gave it, schema included. Waiting for rows of t2
  // shows that the export has moved past t1.
  ASSERT_TRUE(wait_for_progress(
      [&](const Json& p) { return p.value("tableName", "") == second && p.value("rowsExported", 0) > 0; }));
  ok("exports_cancel", Json::object());
  ASSERT_EQ(running.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const Answer answer = running.get();
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.value.value("code", ""), "QUERY_002") << answer.value.dump();
  // The finished 1.json stays, the interrupted 2.json is gone and 3.json was never made. The
  // closing bracket checked next shows that the first file is a complete JSON array.
  EXPECT_EQ(files(), (std::vector<std::string>{"1.json"}));
  EXPECT_TRUE(read_file(path("1.json")).ends_with("{\n  \"id\": 10\n}\n]"));
}

TEST_F(PgExportTest, TableExportWithSchemaColumnsAndFilters) {
  execute(id_, "CREATE TABLE " + table("items") + " (id integer PRIMARY KEY, name text, ok boolean)");
  execute(id_,
          "INSERT INTO " + table("items") + " VALUES (1, 'a', true), (2, 'it''s', false), (3, 'c\\', NULL)");
  // The filter uses id although id is not among the selected columns, and gives its value as the
  // text "1" for an integer column. Rows 2 and 3 pass. The directory nested does not exist yet and
  // is made by this command.
  ok("exports_table", {{"connectionId", id_},
                       {"databaseName", "qm"},
                       {"table", table("items")},
                       {"format", "sql"},
                       {"options",
                        {{"filePath", path("nested/items.sql")},
                         {"includeSchema", true},
                         {"selectedColumns", {"name", "ok"}},
                         {"filters", Json::parse(R"([["id", ">", "1"]])")}}}});
  const std::string text = read_file(path("nested/items.sql"));
  const std::string quoted = "\"" + schema_ + "\".\"items\"";
  EXPECT_TRUE(text.starts_with("DROP TABLE IF EXISTS " + quoted + ";\n")) << text;
  // A text with a backslash is written in the E'' form with the backslash doubled, while a text
  // with only a quote keeps the plain form with the quote doubled.
  EXPECT_NE(text.find("INSERT INTO " + quoted +
                      " (\"name\", \"ok\") VALUES\n('it''s', FALSE),\n(E'c\\\\', NULL);\n"),
            std::string::npos)
      << text;
  const std::vector<Json> progress = events("export://progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().value("tableName", ""), table("items"));

  // Filters have to be an array of conditions; one given as a single text is refused.
  const Json bad =
      fail("exports_table", {{"connectionId", id_},
                             {"databaseName", "qm"},
                             {"table", table("items")},
                             {"format", "csv"},
                             {"options", {{"filePath", path("no.csv")}, {"filters", "id > 1"}}}});
  EXPECT_EQ(bad.value("code", ""), "VALID_001");
  // The middle element must be an operator the command knows. It is refused with a code of its
  // own, apart from the one for a wrong shape.
  const Json spliced =
      fail("exports_table",
           {{"connectionId", id_},
            {"databaseName", "qm"},
            {"table", table("items")},
            {"format", "csv"},
            {"options",
             {{"filePath", path("no.csv")}, {"filters", Json::parse(R"([["id", "= 1 OR 1 =", 1]])")}}}});
  EXPECT_EQ(spliced.value("code", ""), "VALID_002");
  // A condition given as an array without its value is refused, never dropped from the statement.
  const Json short_condition =
      fail("exports_tables", {{"connectionId", id_},
                              {"databaseName", "qm"},
                              {"tables", {{{"table", table("items")}, {"filePath", path("no.csv")}}}},
                              {"format", "csv"},
                              {"options", {{"filters", Json::parse(R"([["id", "="]])")}}}});
  EXPECT_EQ(short_condition.value("code", ""), "VALID_001");
  // The message quotes the condition, so a user with several filters can tell which one is short.
  EXPECT_NE(short_condition.value("message", "").find(R"(["id","="])"), std::string::npos) << short_condition;
  // Only the directory of the first export is listed: none of the three refused commands created
  // no.csv.
  EXPECT_EQ(files(), (std::vector<std::string>{"nested"}));
}

TEST_F(PgExportTest, ADumpReadsATableFromItsOwnSchema) {
  // The dump picks tables by bare name, so the name carries schema_ to match no table of another
  // schema in the same database.
  const std::string name = "dumped_" + schema_;
  execute(id_, "CREATE TABLE " + table(name) + " (id integer, note text, flag boolean)");
  execute(id_, "INSERT INTO " + table(name) + " VALUES (1, 'back\\slash', true)");
  ok("exports_database",
     {{"connectionId", id_},
      {"databaseName", "qm"},
      {"options", {{"filePath", path("qm.sql")}, {"includeTables", Json::array({name})}}}});
  const std::string dump = read_file(path("qm.sql"));
  // Two header lines and a blank one, two comment lines, the INSERT line, one row and a closing
  // blank line make 8, so no second table can be in the dump.
  EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 8) << dump;
  EXPECT_TRUE(dump.ends_with("-- Table: " + name + "\n-- Schema for table: " + name + "\nINSERT INTO \"" +
                             schema_ + "\".\"" + name +
                             "\" (\"id\", \"note\", \"flag\") VALUES\n(1, E'back\\\\slash', TRUE);\n\n"))
      << dump;
}

TEST_F(PgExportTest, EventTimesEndInZ) {
  // Runs a statement so that the execution log has an entry to look at.
  execute(id_, "SELECT 1");
  const std::vector<Json> log = events("execution-log");
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(log.back().value("timestamp", "").ends_with("Z")) << log.back().dump();
  const std::vector<Json> status = events("conn://status");
  // The loop below would pass on an empty list without checking anything.
  ASSERT_FALSE(status.empty());
  for (const Json& event : status) EXPECT_TRUE(event.value("ts", "").ends_with("Z")) << event.dump();
}

}  // namespace
}  // namespace quillmere::testing
