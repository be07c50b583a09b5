/*
 * Runs CSV, JSON and SQL script imports against a live PostgreSQL server and checks the reply, the
 * progress events and the stored rows against each other. Set-up connects and creates a schema
 * with an items table; the helpers put that schema before table names, and tear-down drops it with
 * whatever the test added. The CSV tests build on batches of 1000 rows, so a bad row's number
 * decides which batch it hits and how many rows stay. To cancel at a known moment, triggers or
 * pg_sleep hold a statement up while a second libpq connection watches pg_stat_activity for it.
 */
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "import_app.h"
#include "support/pg_connection_config.h"
#include "support/test_servers.h"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// Imports into the local PostgreSQL server, each test in a schema of its own.
class PgImportTest : public ImportApp {
 protected:
  void SetUp() override {
    std::string& url = url_;
    QM_REQUIRE_TEST_SERVER(url, "QM_TEST_PG_URL");
    const std::optional<Json> config = pg_connection_config(url);
    ASSERT_TRUE(config) << url;
    // The process id keeps test processes that run side by side apart, the counter the tests
    // within one process: the second test to get here in process 4711 uses qm_import_4711_2.
    static int counter = 0;
    schema_ = "qm_import_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    id_ = connect({{"name", schema_}, {"type", "postgresql"}, {"config", *config}});
    execute(id_, "CREATE SCHEMA " + schema_);
    // The primary key is what makes a repeated id fail in the refused-row tests.
    execute(id_, "CREATE TABLE " + table("items") + " (id integer PRIMARY KEY, name text)");
  }
  void TearDown() override {
    // GoogleTest calls this even when SetUp skipped or failed. An empty id_ then means there is no
    // connection to drop the schema through. CASCADE takes along the tables, functions and
    // triggers the test created.
    if (!id_.empty()) execute(id_, "DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
  }

  // The name goes into SQL unquoted, where the server folds it to lower case, so tests should pass
  // plain lower-case names.
  std::string table(const std::string& name) const { return schema_ + "." + name; }
  // Tests mostly compare the dump() of this array of rows, where the JSON type counts: 7 and "7"
  // differ.
  Json rows(const std::string& sql) { return execute(id_, sql).at("rows"); }
  std::int64_t count(const std::string& name) {
    return rows("SELECT COUNT(*) FROM " + table(name)).at(0).at(0).get<std::int64_t>();
  }
  Json csv_config(const std::string& name, const std::string& content, Json options = Json::object()) {
    return config(id_, table(name), file(name + ".csv", content), "csv", std::move(options));
  }
  Json sql_args(const std::string& script) {
    return {{"connectionId", id_}, {"filePath", file("s.sql", script)}};
  }

  // Each INSERT statement on the table logs its row count.
  void log_statements(const std::string& name) {
    // The serial column records the order in which the statements ran, so a test can read the
    // batch sizes back in sequence.
    execute(id_, "CREATE TABLE " + table("statements") + " (seq serial, n integer)");
    // new_rows is the transition table named by the trigger below and holds the rows of one
    // statement. The NULL result is ignored in an AFTER trigger.
    execute(id_, "CREATE FUNCTION " + table("log_statement") +
                     "() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN INSERT INTO " + table("statements") +
                     " (n) SELECT count(*) FROM new_rows; RETURN NULL; END $$");
    // COPY fires insert triggers as well, so a batch sent that way is logged like an INSERT. FOR
    // EACH STATEMENT gives one log row per batch instead of one per record.
    execute(id_, "CREATE TRIGGER log AFTER INSERT ON " + table(name) +
                     " REFERENCING NEW TABLE AS new_rows FOR EACH STATEMENT EXECUTE FUNCTION " +
                     table("log_statement") + "()");
  }

  // Whether the server runs a statement whose text is like `pattern`, seen on a connection of its
  // own (the import holds the program's).
  bool server_runs(const std::string& pattern, const std::string& also = "true") const {
    // The parameter is appended as it is, so the test URL must not have a query string already.
    // PQfinish has to run even for a connection that failed to open, which the deleter sees to.
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb((url_ + "?sslmode=require").c_str()),
                                                      &PQfinish);
    // This query's own text contains the pattern and would match itself, hence the
    // pg_backend_pid() condition. The state condition matters because an idle session still shows
    // its last query. `also` is raw SQL that narrows the match further, for example to a wait
    // event.
    const std::string sql = "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE '" +
                            pattern + "' AND " + also + " AND pid <> pg_backend_pid()";
    // A failed connection or query gives another status than PGRES_TUPLES_OK, so the answer is
    // false before any value is read, and a polling caller simply tries again.
    std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(conn.get(), sql.c_str()), &PQclear);
    return PQresultStatus(result.get()) == PGRES_TUPLES_OK &&
           std::string(PQgetvalue(result.get(), 0, 0)) != "0";
  }

  // Runs the command on a thread of its own, waits until the server runs the import's statement
  // (like `running_sql`), cancels it and answers the import's reply with the cancel's.
  std::pair<Answer, Json> cancel_while_running(const std::string& command, const Json& args,
                                               const std::string& running_sql) {
    // The lambda holds the arguments by reference. That holds up because the future is read before
    // this function returns, and the destructor of a std::async future waits for its thread in any
    // case.
    auto running = std::async(std::launch::async, [&] { return app_.invoke(command, args, 60s); });
    // Polls 750 times with 20 ms between, so for at least 15 seconds. If the statement never shows
    // up, the cancel is sent all the same.
    for (int i = 0; i < 750 && !server_runs(running_sql); ++i) std::this_thread::sleep_for(20ms);
    const Json report = ok("imports_cancel", Json::object());
    // EXPECT and not ASSERT, since a fatal assertion needs a function that returns void. After a
    // timeout, get() below still waits for the thread.
    EXPECT_EQ(running.wait_for(20s), std::future_status::ready);
    return {running.get(), report};
  }

  // Kept past set-up because server_runs opens its own connection from it.
  std::string url_;
  std::string schema_;
  std::string id_;
};

TEST_F(PgImportTest, TwoThousandFiveHundredRowsGoInAsThreeBatches) {
  log_statements("items");
  const Json result = ok("imports_from_csv", {{"config", csv_config("items", numbered_csv(2500))}});
  EXPECT_EQ(result.at("success"), true) << result;
  EXPECT_EQ(result.at("rowsImported"), 2500);
  EXPECT_EQ(count("items"), 2500);
  // The trigger's log proves the split on the server's side, independently of what the import
  // reports.
  EXPECT_EQ(rows("SELECT n FROM " + table("statements") + " ORDER BY seq").dump(), "[[1000],[1000],[500]]");
  const std::vector<Json> events = progress();
  // One event for every 100 rows makes 25 for 2500 rows; index 9 is the tenth, at 1000 rows.
  ASSERT_EQ(events.size(), 25u);
  EXPECT_EQ(events[9].dump(), R"({"rowsImported":1000,"rowsFailed":0,"totalRows":2500})");
}

// The same text 007 must stay "007" in a text column and become 7 in an integer one. The 25-digit
// number fits neither a bigint nor exactly a double, so a detour through a number type would show;
// it is read back as text for the same reason.
TEST_F(PgImportTest, FieldsKeepTheirTextForTextAndDecimalColumns) {
  execute(id_, "CREATE TABLE " + table("typed") +
                   " (code text, n integer, big numeric, f double precision, d date)");
  const Json result =
      ok("imports_from_csv",
         {{"config",
           csv_config("typed", "code,n,big,f,d\n007,007,1234567890123456789012345,1e3,2024-02-29\n")}});
  EXPECT_EQ(result.at("rowsImported"), 1) << result;
  EXPECT_EQ(rows("SELECT code, n, big::text, f, d::text FROM " + table("typed")).dump(),
            R"([["007",7,"1234567890123456789012345",1000.0,"2024-02-29"]])");
}

// A file's texts are stored as the server reads them, in every form it reads (dates and times
// among them, past the forms a typed value is bound in): the stored value is the one the same
// text cast by the server gives.
TEST_F(PgImportTest, TextsAreStoredAsTheServerReadsThem) {
  const struct {
    const char* type;
    const char* text;
  } cases[] = {
      {"timestamp", "2024-01-31"},
      {"timestamp", "2024-01-31 10:00"},
      {"timestamp", "2024-01-31 10:00:00.1234567"},
      {"timestamp", "2024-12-31 23:59:59.9999996"},
      {"timestamp", "2016-12-31 23:59:60"},
      {"timestamp", "0999-01-02 03:04:05 BC"},
      {"timestamp", "infinity"},
      {"timestamptz", "2024-01-31 10:00:00+0530"},
      {"timestamptz", "2024-01-31 10:00:00 UTC"},
      {"timestamptz", "2024-01-31"},
      {"timestamptz", "2024-01-31 10:00:00.12345678+02:00"},
      {"timestamptz", "-infinity"},
      {"date", "20000-01-01"},
      {"date", "0044-03-15 BC"},
      {"date", "2024-01-31 10:00:00"},
      {"time", "07:05:09.1234567"},
      {"time", "070509"},
      {"int[]", "{1,2,3}"},
      {"text[]", "{\"a b\",c,NULL}"},
      {"jsonb", "{\"a\": [1, 2]}"},
      {"json", "[1, 2]"},
      {"numeric", "1e3"},
      {"boolean", "yes"},
      {"interval", "1 day 02:00"},
      {"uuid", "{a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11}"},
      {"timetz", "07:05:09+02"},
      {"inet", "10.0.0.1/8"},
      {"double precision", "-Infinity"},
      {"bigint", " 42 "},
  };
  // The text as one quoted CSV field.
  const auto csv_field = [](std::string_view text) {
    std::string field = "\"";
    // Doubles each quote, so {"a b",c,NULL} becomes "{""a b"",c,NULL}" and its commas stay inside
    // one field.
    for (const char ch : text) field += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    return field + "\"";
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.text);
    // Each case needs a table of its own because the column type changes: when1, when2 and so on.
    const std::string name = "when" + std::to_string(++n);
    execute(id_, "CREATE TABLE " + table(name) + " (v " + c.type + ")");
    const Json result =
        ok("imports_from_csv", {{"config", csv_config(name, "v\n" + csv_field(c.text) + "\n")}});
    EXPECT_EQ(result.at("success"), true) << result;
    // The server computes the expected text from the same literal, so no result is spelled out
    // here, such as 2016-12-31 23:59:60 rolling over to 2017-01-01 00:00:00. The text stands
    // between single quotes, so a case must not contain one.
    EXPECT_EQ(rows("SELECT v::text FROM " + table(name)).dump(),
              rows("SELECT '" + std::string(c.text) + "'::" + c.type + "::text").dump());
  }
}

// A record that cannot be parsed ends the reading, but the rows already read are still written:
// the full batch of 1000 and the 499 of the unfinished second one, 1499 in all. A row refused
// during writing costs its whole batch instead, as the next test shows.
TEST_F(PgImportTest, AShortRecordAtRow1500StopsTheImportWithTheRowsBeforeItWritten) {
  const std::string csv = numbered_csv_with(2500, 1500, "1500\n");
  const Json result = ok("imports_from_csv", {{"config", csv_config("items", csv)}});
  EXPECT_EQ(result.at("success"), false) << result;
  EXPECT_EQ(result.at("rowsImported"), 1499);
  ASSERT_EQ(result.at("errors").size(), 1u);
  EXPECT_EQ(result.at("errors")[0].at("row"), 1500);
  // rfind with position 0 tests for a prefix: it looks at the start of the text and nowhere else.
  EXPECT_EQ(result.at("errors")[0].at("error").get<std::string>().rfind("Parse error: ", 0), 0u);
  EXPECT_EQ(rows("SELECT COUNT(*), MIN(id), MAX(id) FROM " + table("items")).dump(), "[[1499,1,1499]]");
}

TEST_F(PgImportTest, AFailedBatchIsNotCountedInTheLastProgressEvent) {
  // Row 1500 repeats the key of row 1499, both in the second batch, rows 1001 to 2000. That batch
  // fails as a whole, so rowsFailed is 1000 and not 1, and the third batch is not written.
  const std::string csv = numbered_csv_with(2500, 1500, "1499,again\n");
  const Json result = ok("imports_from_csv", {{"config", csv_config("items", csv)}});
  EXPECT_EQ(result.at("success"), false) << result;
  EXPECT_EQ(result.at("rowsImported"), 1000);
  EXPECT_EQ(count("items"), 1000);
  const std::vector<Json> events = progress();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().dump(), R"({"rowsImported":1000,"rowsFailed":1000,"totalRows":2500})");
}

// With skipErrors, a row the server or the conversion refuses inside a COPY batch is reported
// alone, by its number, and every other row of the file is stored.
TEST_F(PgImportTest, AFailingRowInsideACopyBatchIsReportedAloneWithSkipErrors) {
  struct Case {
    std::string record;  // replaces row 1500
    std::string reason;
  };
  // The s suffix on the last record keeps its NUL byte; built from a plain literal, the string
  // would end there.
  const std::vector<Case> cases = {
      {"1499,again\n", "duplicate key value violates unique constraint"},
      {"x1500,name 1500\n", "column 'id': cannot convert \"x1500\" to integer"},
      {"1500,name\0 1500\n"s, "contains a NUL byte"},  // refused while the COPY runs
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    execute(id_, "TRUNCATE " + table("items"));
    // The events of earlier cases stay in the list, so its size is noted to prove below that this
    // import added some.
    const std::size_t events_before = progress().size();
    const std::string csv = numbered_csv_with(2500, 1500, c.record);
    const Json result =
        ok("imports_from_csv", {{"config", csv_config("items", csv, {{"skipErrors", true}})}});
    EXPECT_EQ(result.at("success"), true) << result;
    EXPECT_EQ(result.at("rowsImported"), 2499);
    EXPECT_EQ(result.at("rowsSkipped"), 1);
    ASSERT_EQ(result.at("errors").size(), 1u) << result;
    EXPECT_EQ(result.at("errors")[0].at("row"), 1500);
    const std::string text = result.at("errors")[0].at("error");
    EXPECT_EQ(text.rfind("Row 1500: ", 0), 0u) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    // The largest id, 2500, shows that rows after the refused one were stored. The filtered count
    // shows that row 1500 did not get in, under any id.
    EXPECT_EQ(rows("SELECT COUNT(*), MIN(id), MAX(id), COUNT(*) FILTER (WHERE name = 'name 1500') FROM " +
                   table("items"))
                  .dump(),
              "[[2499,1,2500,0]]");
    const std::vector<Json> events = progress();
    ASSERT_GT(events.size(), events_before);
    EXPECT_EQ(events.back().dump(), R"({"rowsImported":2499,"rowsFailed":1,"totalRows":2500})");
  }
}

// A refused row at the start, in the middle or at the end of the file, with and without
// skipErrors: what the result counts is what the table holds.
TEST_F(PgImportTest, ARefusedRowLeavesTheTableAsTheCountsSay) {
  for (const RefusedRowCase& c : refused_row_cases()) {
    SCOPED_TRACE(std::to_string(c.row) + (c.skip_errors ? " skipErrors" : ""));
    execute(id_, "TRUNCATE " + table("items"));
    // A row that is not from the file. It must outlive every failure, which shows that undoing a
    // batch leaves earlier content alone.
    execute(id_, "INSERT INTO " + table("items") + " VALUES (0, 'kept')");
    const std::string csv = refused_row_csv(c);
    const Json result =
        ok("imports_from_csv", {{"config", csv_config("items", csv, {{"skipErrors", c.skip_errors}})}});
    EXPECT_EQ(result.at("success"), c.skip_errors) << result;
    EXPECT_EQ(result.at("rowsImported"), c.imported) << result;
    EXPECT_EQ(result.at("rowsSkipped"), c.skipped);
    ASSERT_EQ(result.at("errors").size(), 1u) << result;
    EXPECT_EQ(result.at("errors")[0].at("row"), c.first_error_row);
    // One more than imported, for the row with id 0.
    EXPECT_EQ(count("items"), c.imported + 1);
    EXPECT_EQ(rows("SELECT name FROM " + table("items") + " WHERE id = 0").dump(), R"([["kept"]])");
  }
}

// A batch that fails while the batches after it are already prepared: the earlier batches are
// stored, the failing one is reported alone (or row by row with skipErrors), the later ones are
// written only with skipErrors, and the table holds the rows in the file's order.
TEST_F(PgImportTest, AFailingBatchAmongThoseInFlightStopsTheLaterOnes) {
  struct Case {
    std::string record;  // replaces row 4500
    std::string reason;
    bool skip_errors;
  };
  const std::vector<Case> cases = {
      {"4499,again\n", "duplicate key value violates unique constraint", false},
      {"x4500,name 4500\n", "column 'id': cannot convert \"x4500\" to integer", false},
      {"4499,again\n", "duplicate key value violates unique constraint", true},
      {"x4500,name 4500\n", "column 'id': cannot convert \"x4500\" to integer", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record + (c.skip_errors ? " skipErrors" : ""));
    // Emptying the table this way starts its storage afresh, so the ctid order checked below is
    // the order of insertion. Space reused after a DELETE could break that.
    execute(id_, "TRUNCATE " + table("items"));
    // Ten batches, with row 4500 in the fifth, rows 4001 to 5000. Without skipErrors the four
    // batches before it stay, 4000 rows; with it everything but the one row does, 9999.
    const std::string csv = numbered_csv_with(10000, 4500, c.record);
    const Json result =
        ok("imports_from_csv", {{"config", csv_config("items", csv, {{"skipErrors", c.skip_errors}})}});
    const std::int64_t stored = c.skip_errors ? 9999 : 4000;
    EXPECT_EQ(result.at("success"), c.skip_errors) << result;
    EXPECT_EQ(result.at("rowsImported"), stored);
    // Without skipErrors this counts the failing batch's 1000 rows, not the 5000 rows of the
    // batches after it.
    EXPECT_EQ(result.at("rowsSkipped"), c.skip_errors ? 1 : 1000);
    ASSERT_EQ(result.at("errors").size(), 1u) << result;
    const Json& error = result.at("errors")[0];
    // A failed batch is reported by its first row, a single refused row by its own number.
    EXPECT_EQ(error.at("row"), c.skip_errors ? 4500 : 4001);
    const std::string text = error.at("error");
    EXPECT_EQ(text.rfind(c.skip_errors ? "Row 4500: " : "Batch of 1000 rows starting at row 4001: ", 0), 0u)
        << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    EXPECT_EQ(
        rows("SELECT COUNT(*), MAX(id), COUNT(*) FILTER (WHERE name = 'name 4500') FROM " + table("items"))
            .dump(),
        "[[" + std::to_string(stored) + "," + std::to_string(c.skip_errors ? 10000 : 4000) + ",0]]");
    // In the order of the file: no row stored after one that comes later in it.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM (SELECT id, lag(id) OVER (ORDER BY ctid) AS before FROM " +
                   table("items") + ") s WHERE before > id")
                  .dump(),
              "[[0]]");
    const std::vector<Json> events = progress();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().at("rowsImported"), stored);
  }
}

// A cancel that stops a COPY batch halfway: the batch before it stays, nothing of the stopped one
// does, and the last progress event says what the table holds.
TEST_F(PgImportTest, ACancelMidCopyKeepsTheBatchesBeforeIt) {
  // Sleeping at id 1500 alone stops the second COPY after 499 of its rows went through. RETURN NEW
  // is required: a NULL from a BEFORE row trigger would drop the row.
  execute(id_,
          "CREATE FUNCTION " + table("stall") +
              "() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF NEW.id = 1500 THEN PERFORM pg_sleep(30); "
              "END IF; RETURN NEW; END $$");
  execute(id_, "CREATE TRIGGER stall BEFORE INSERT ON " + table("items") + " FOR EACH ROW EXECUTE FUNCTION " +
                   table("stall") + "()");
  const Json args = {{"config", csv_config("items", numbered_csv(3000))}};
  // Not done with cancel_while_running, because the cancel here has to wait for the progress
  // events as well as for the server.
  auto running = std::async(std::launch::async, [&] { return app_.invoke("imports_from_csv", args, 60s); });
  // The second batch stalls at row 1500 once the first is stored; the third is read and sent
  // meanwhile (row 3000, the last), and waits for it.
  const auto second_batch_runs = [&] {
    // Progress counts rows that are sent but not yet stored, so it reaches 3000 while the table
    // holds 1000. The PgSleep wait event tells the stalled COPY from one that is still moving.
    const std::vector<Json> events = progress();
    return !events.empty() && events.back().at("rowsImported") == 3000 &&
           server_runs("COPY %" + schema_ + "%", "wait_event = 'PgSleep'");
  };
  for (int i = 0; i < 750 && !second_batch_runs(); ++i) std::this_thread::sleep_for(20ms);
  // The loop also ends when its tries run out, so the condition is asked once more before
  // cancelling.
  ASSERT_TRUE(second_batch_runs());
  ok("imports_cancel", Json::object());
  ASSERT_EQ(running.wait_for(20s), std::future_status::ready);
  const Answer answer = running.get();
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value.at("wasCancelled"), true) << answer.value;
  EXPECT_EQ(answer.value.at("errors"), Json::array());
  EXPECT_EQ(answer.value.at("rowsImported"), 1000);
  // The largest id, 1000, shows that none of rows 1001 to 1499 stayed behind.
  EXPECT_EQ(rows("SELECT COUNT(*), MAX(id) FROM " + table("items")).dump(), "[[1000,1000]]");
  EXPECT_EQ(ok("db_queries_list_active", Json::object()), Json::array());
  const std::vector<Json> events = progress();
  ASSERT_GE(events.size(), 2u);
  // The last event takes the count back from 3000 to 1000. The rows lost to the cancel are not
  // counted as failed.
  EXPECT_EQ(events[events.size() - 2].at("rowsImported"), 3000);
  EXPECT_EQ(events.back().dump(), R"({"rowsImported":1000,"rowsFailed":0,"totalRows":3000})");
}

TEST_F(PgImportTest, AMissingTableFailsBeforeAnyRow) {
  // The command itself fails with a code here, whereas a bad row comes back inside a normal
  // reply's errors.
  const Json error = fail("imports_from_csv", {{"config", csv_config("nowhere", "a\n1\n")}});
  EXPECT_EQ(error.at("code"), "IMPORT_004") << error;
  EXPECT_EQ(error.at("message"),
            "Table '" + table("nowhere") + "' has no resolvable columns (does it exist?)");
}

TEST_F(PgImportTest, JsonValuesAreBoundByTheirColumns) {
  execute(id_, "CREATE TABLE " + table("docs") + " (id integer, body jsonb, ok boolean)");
  const Json result = ok(
      "imports_from_json",
      {{"config",
        config(id_, table("docs"), file("d.json", R"([{"id":1,"body":{"a":[1,2]},"ok":true}])"), "json")}});
  EXPECT_EQ(result.at("rowsImported"), 1) << result;
  // The spaces inside the document are jsonb's own way of printing. The file had none, so the
  // value was stored as a document and not as its raw text.
  EXPECT_EQ(rows("SELECT id, body::text, ok FROM " + table("docs")).dump(),
            R"([[1,"{\"a\": [1, 2]}",true]])");
}

TEST_F(PgImportTest, AFailingThirdStatementRollsTheScriptBack) {
  const Json result =
      ok("imports_from_sql",
         sql_args("CREATE TABLE " + table("made") + " (x int);\nINSERT INTO " + table("items") +
                  " VALUES (1, 'a');\nINSERT INTO " + table("nowhere") + " VALUES (1);\n"));
  EXPECT_EQ(result.at("success"), false) << result;
  EXPECT_EQ(result.at("rowsImported"), 0);
  EXPECT_EQ(result.at("rowsSkipped"), 1);
  ASSERT_EQ(result.at("errors").size(), 1u);
  // For a script, row is the number of the statement.
  EXPECT_EQ(result.at("errors")[0].at("row"), 3);
  const std::string text = result.at("errors")[0].at("error");
  EXPECT_EQ(text.rfind("Atomic import failed at statement 3 - nothing imported (rolled back): [", 0), 0u)
      << text;
  EXPECT_NE(text.find("nowhere"), std::string::npos) << text;
  EXPECT_EQ(count("items"), 0);
  // PostgreSQL undoes CREATE TABLE with the transaction. to_regclass gives NULL for an unknown
  // name where a cast to regclass would raise an error.
  EXPECT_EQ(rows("SELECT to_regclass('" + table("made") + "') IS NULL").dump(), "[[true]]");
}

TEST_F(PgImportTest, RefusedScripts) {
  Json args = sql_args("INSERT INTO " + table("items") + " VALUES (1, 'a');");
  args["options"] = {{"skipErrors", true}};
  EXPECT_EQ(fail("imports_from_sql", args).at("message"),
            "Skip-errors is not supported for SQL Dump import - it runs atomically");
  // This setting changes how the server reads a backslash inside ordinary quotes.
  EXPECT_EQ(fail("imports_from_sql", sql_args("SET standard_conforming_strings = off;")).at("code"),
            "IMPORT_003");
  args = sql_args("SELECT 1;");
  // The byte E9 is é in Latin-1, but followed by a quote it is not valid UTF-8.
  args["filePath"] = file("latin.sql", "SELECT 'caf\xE9';");
  EXPECT_EQ(fail("imports_from_sql", args).at("code"), "IMPORT_002");
}

TEST_F(PgImportTest, CancelDuringALongCsvImport) {
  // A statement trigger sleeps before the first row is stored, so the cancel meets a batch that
  // has written nothing. Its NULL result is ignored, unlike that of a row trigger.
  execute(id_,
          "CREATE FUNCTION " + table("slow") +
              "() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN PERFORM pg_sleep(30); RETURN NULL; END $$");
  execute(id_, "CREATE TRIGGER slow BEFORE INSERT ON " + table("items") +
                   " FOR EACH STATEMENT EXECUTE FUNCTION " + table("slow") + "()");
  // The schema name in the pattern keeps a COPY of another test run from being taken for this one.
  const auto [answer, report] = cancel_while_running(
      "imports_from_csv", {{"config", csv_config("items", numbered_csv(3000))}}, "COPY %" + schema_ + "%");
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value.at("wasCancelled"), true) << answer.value;
  EXPECT_EQ(answer.value.at("success"), false);
  EXPECT_EQ(answer.value.at("errors"), Json::array());
  EXPECT_EQ(answer.value.at("rowsImported"), 0);
  EXPECT_TRUE(report.is_object() && report.contains("outcome")) << report;
  EXPECT_EQ(ok("db_queries_list_active", Json::object()), Json::array());
  EXPECT_EQ(count("items"), 0);
  // The rows counted while they waited (the first batch writing, the other two sent behind it)
  // were never stored.
  const std::vector<Json> events = progress();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2].at("rowsImported"), 3000);
  EXPECT_EQ(events.back().dump(), R"({"rowsImported":0,"rowsFailed":0,"totalRows":3000})");
}

TEST_F(PgImportTest, CancelDuringASleepingScriptStatementRollsItBack) {
  // The alias built from the schema name gives the sleeping statement a text that can be found in
  // pg_stat_activity. By then the INSERT before it has run, so the empty table below proves a
  // rollback.
  const auto [answer, report] =
      cancel_while_running("imports_from_sql",
                           sql_args("INSERT INTO " + table("items") +
                                    " VALUES (1, 'a');\nSELECT pg_sleep(30) AS " + schema_ + "_nap;\n"),
                           "%pg_sleep(30) AS " + schema_ + "_nap%");
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value.at("wasCancelled"), true) << answer.value;
  EXPECT_EQ(answer.value.at("success"), false);
  EXPECT_EQ(answer.value.at("errors"), Json::array());
  EXPECT_EQ(answer.value.at("rowsSkipped"), 1);
  EXPECT_TRUE(report.is_object() && report.contains("outcome")) << report;
  EXPECT_EQ(count("items"), 0);
  EXPECT_EQ(ok("sessions_list", Json::object()), Json::array());
}

TEST_F(PgImportTest, AnotherImportWaitsForTheRunningOne) {
  // The sleep of 1.5 seconds leaves time to try a second import while the script is running.
  auto script = std::async(std::launch::async, [&] {
    return app_.invoke(
        "imports_from_sql",
        sql_args("SELECT pg_sleep(1.5);\nINSERT INTO " + table("items") + " VALUES (7, 'sql');"), 60s);
  });
  // Waits up to about 15 seconds for the script to appear among the active queries; a CSV import
  // sent earlier could start first.
  for (int i = 0; i < 1500 && ok("db_queries_list_active", Json::object()).empty(); ++i)
    std::this_thread::sleep_for(10ms);
  // The second import is refused with an error and not queued.
  const Json refused = fail("imports_from_csv", {{"config", csv_config("items", numbered_csv(3))}});
  EXPECT_EQ(
      refused.dump(),
      R"({"code":"IMPORT_006","message":"Another import is still running. Wait for it to finish or stop.","category":"IMPORT"})");
  ASSERT_EQ(script.wait_for(20s), std::future_status::ready);
  const Answer done = script.get();
  ASSERT_TRUE(done.ok) << done.value;
  EXPECT_EQ(done.value.at("success"), true) << done.value;
  EXPECT_EQ(rows("SELECT id, name FROM " + table("items")).dump(), R"([[7,"sql"]])");
  // The same import goes through once the script has ended. Its three rows do not clash with the
  // script's row, whose id is 7.
  EXPECT_EQ(ok("imports_from_csv", {{"config", csv_config("items", numbered_csv(3))}}).at("rowsImported"), 3);
}

}  // namespace
}  // namespace quillmere::testing
