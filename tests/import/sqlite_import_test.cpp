/*
 * Runs whole imports through the app's commands against a fresh SQLite file and checks three
 * things against each other: the command's result, the progress events and what the table then
 * holds. The fixture connects and creates the items table, and its helpers write the input file,
 * build the config and invoke the command. Most tests rely on the id primary key to make a chosen
 * row collide, and on batches of 1000 rows unless batchSize says otherwise. The cancel and
 * disconnect tests first slow the import down with a trigger, so that they can step in while its
 * transaction is open.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "import_app.h"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

// CSV, JSON and SQL imports into a SQLite file, through the commands.
class SqliteImportTest : public ImportApp {
 protected:
  void SetUp() override {
    id_ = connect_sqlite((dir_.path() / "import.db").string());
    execute(id_, "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT)");
  }

  Json import_csv(const std::string& content, Json options = Json::object(),
                  const std::string& table = "items") {
    // ok() asks that the command answers, not that the import succeeds: a refused row still gives
    // an answer, with success false and the error listed. Failures of the command itself are
    // tested through fail().
    return ok("imports_from_csv", {{"config", config(id_, table, file("in.csv", content), "csv", options)}});
  }
  Json import_json(const std::string& content, Json options = Json::object()) {
    return ok("imports_from_json",
              {{"config", config(id_, "items", file("in.json", content), "json", options)}});
  }
  Json rows(const std::string& sql) { return execute(id_, sql).at("rows"); }
  // Starts an import of 100,000 rows that a trigger makes take seconds a batch, and answers once
  // two batches are stored.
  std::future<Answer> start_slow_import() {
    execute(id_, "CREATE TABLE spent (n INTEGER)");
    // For each inserted item the trigger counts through 1,500 recursive steps, so a batch of 1000
    // rows costs about 1.5 million. The count goes into spent, which leaves the contents of items
    // as the import wrote them.
    execute(
        id_,
        "CREATE TRIGGER slow AFTER INSERT ON items BEGIN INSERT INTO spent SELECT count(*) FROM (WITH "
        "RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1500) SELECT x FROM c); END");
    const Json args = {{"config", config(id_, "items", file("in.csv", numbered_csv(100000)), "csv")}};
    // The import runs on a second thread so that the test can poll, cancel or disconnect
    // meanwhile. args is captured by value because this function returns, and its locals end,
    // while the import is still running.
    auto running =
        std::async(std::launch::async, [this, args] { return app_.invoke("imports_from_csv", args, 120s); });
    // The count includes the rows read ahead, at most nine batches: past 11000, two are stored.
    const auto two_batches_stored = [&] {
      const std::vector<Json> events = progress();
      // 11000 less nine batches read ahead leaves 2000 rows, which is two batches. The check for
      // an empty list comes first because back() on an empty vector is undefined.
      return !events.empty() && events.back().at("rowsImported").get<std::int64_t>() > 11000;
    };
    // Polls for at least 30 seconds (1500 times 20 ms) before giving up. The condition is then
    // tested once more, so a timeout is reported while the caller still gets the future.
    for (int i = 0; i < 1500 && !two_batches_stored(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(two_batches_stored());
    return running;
  }
  std::int64_t count(const std::string& table = "items") {
    return rows("SELECT COUNT(*) FROM " + table).at(0).at(0).get<std::int64_t>();
  }

  std::string id_;
};

TEST_F(SqliteImportTest, ACsvFileGoesInWithProgressEveryHundredRows) {
  // 2500 rows at one event per hundred make 25 events, the last at index 24. The total is known
  // from the first event on. Comparing the dumped text also fixes the order of the members.
  const Json result = import_csv(numbered_csv(2500));
  EXPECT_EQ(result.at("success"), true) << result;
  EXPECT_EQ(result.at("rowsImported"), 2500);
  EXPECT_EQ(result.at("rowsSkipped"), 0);
  EXPECT_EQ(result.at("errors"), Json::array());
  EXPECT_EQ(result.at("wasCancelled"), false);
  EXPECT_EQ(count(), 2500);
  EXPECT_EQ(rows("SELECT name FROM items WHERE id = 2500").at(0).at(0), "name 2500");
  const std::vector<Json> events = progress();
  ASSERT_EQ(events.size(), 25u);
  EXPECT_EQ(events[0].dump(), R"({"rowsImported":100,"rowsFailed":0,"totalRows":2500})");
  EXPECT_EQ(events[24].dump(), R"({"rowsImported":2500,"rowsFailed":0,"totalRows":2500})");
}

TEST_F(SqliteImportTest, FieldsAreTypedByTheirTargetColumn) {
  execute(id_, "CREATE TABLE typed (code TEXT, n INTEGER, f REAL, label VARCHAR(10))");
  // The same text 007 stays text in code and becomes 7 in n. The dash is null because nullString
  // names it, while NaN in a text column is kept as text. typeof() shows that code was stored as
  // text and not merely printed so.
  const Json result =
      import_csv("code,n,f,label\n007,007,1e3,-\ntrue,-5,2.5,NaN\n,,,\n", {{"nullString", "-"}}, "typed");
  EXPECT_EQ(result.at("rowsImported"), 3) << result;
  EXPECT_EQ(rows("SELECT code, typeof(code), n, f, label FROM typed ORDER BY rowid").dump(),
            R"([["007","text",7,1000.0,null],["true","text",-5,2.5,"NaN"],[null,"null",null,null,null]])");
}

// A quoted empty field is an empty text and an unquoted one null; a field equal to nullString
// (quoted or not) is null.
TEST_F(SqliteImportTest, AQuotedEmptyFieldIsAnEmptyTextAndNothingIsNull) {
  struct Case {
    Json options;
    std::string expected;
  };
  // The five rows are a quoted empty field, a bare empty one, a bare dash, a quoted dash and plain
  // text. With nullString set to the empty string, the quoted empty field of row 1 matches it and
  // turns null too.
  const Case cases[] = {
      {Json::object(), R"([[1,""],[2,null],[3,"-"],[4,"-"],[5,"x"]])"},
      {{{"nullString", "-"}}, R"([[1,""],[2,null],[3,null],[4,null],[5,"x"]])"},
      {{{"nullString", ""}}, R"([[1,null],[2,null],[3,"-"],[4,"-"],[5,"x"]])"},
  };
  for (const Case& c : cases) {
    // The cases reuse ids 1 to 5, which would collide with the rows of the case before.
    execute(id_, "DELETE FROM items");
    const Json result = import_csv("id,name\n1,\"\"\n2,\n3,-\n4,\"-\"\n5,x\n", c.options);
    EXPECT_EQ(result.at("rowsImported"), 5) << result;
    EXPECT_EQ(rows("SELECT id, name FROM items ORDER BY id").dump(), c.expected) << c.options;
  }
}

// A file that quotes every field writes a missing number, date or flag as "": those columns take
// it as null, while text and bytes columns (bytes as Base64) and a column of no declared type take
// an empty value.
TEST_F(SqliteImportTest, AQuotedEmptyFieldIsNullForAColumnWithoutAnEmptyValue) {
  execute(id_,
          "CREATE TABLE quoted (id INTEGER, n INTEGER, f REAL, day DATE, flag BOOLEAN, code VARCHAR(5), "
          "note TEXT, raw BLOB, loose)");
  // The ids are quoted as well and still go in as integers. Yw== is the Base64 of a single byte,
  // hence the length of 1 in the second row.
  const Json result = import_csv(
      "id,n,f,day,flag,code,note,raw,loose\n\"1\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"\n"
      "\"2\",\"7\",\"2.5\",\"2024-01-31\",\"1\",\"a\",\"b\",\"Yw==\",\"d\"\n",
      Json::object(), "quoted");
  EXPECT_EQ(result.at("rowsImported"), 2) << result;
  // typeof and length tell an empty blob from a null: the first gives blob and 0, the second would
  // give null for both.
  EXPECT_EQ(rows("SELECT id, n, f, day, flag, code, note, typeof(raw), length(raw), loose FROM quoted "
                 "ORDER BY id")
                .dump(),
            R"([[1,null,null,null,null,"","","blob",0,""],[2,7,2.5,"2024-01-31",1,"a","b","blob",1,"d"]])");
}

TEST_F(SqliteImportTest, AShortRecordWithoutSkipErrorsStopsAfterTheRowsBeforeIt) {
  // Data row 1500 has one field instead of two. It is record 1501 in the message because the
  // header is record 1, while the error's row number leaves the header out.
  const std::string csv = numbered_csv_with(2000, 1500, "1500\n");
  const Json result = import_csv(csv);
  EXPECT_EQ(result.at("success"), false) << result;
  // The 499 good rows of the unfinished second batch are stored too, not just the first 1000. The
  // rows after the bad one are never reached and don't count as skipped.
  EXPECT_EQ(result.at("rowsImported"), 1499);
  EXPECT_EQ(result.at("rowsSkipped"), 1);
  ASSERT_EQ(result.at("errors").size(), 1u);
  EXPECT_EQ(result.at("errors")[0].at("row"), 1500);
  EXPECT_EQ(result.at("errors")[0].at("error"),
            "Parse error: record 1501 (line 1501) has 1 fields, but the first record has 2");
  EXPECT_EQ(count(), 1499);
  EXPECT_EQ(rows("SELECT MAX(id) FROM items").at(0).at(0), 1499);
}

TEST_F(SqliteImportTest, WithSkipErrorsTheOtherRowsGoInAndSuccessNeedsOneRow) {
  const Json result = import_csv("id,name\n1,a\n2\n3,c\n", {{"skipErrors", true}});
  EXPECT_EQ(result.at("success"), true) << result;
  EXPECT_EQ(result.at("rowsImported"), 2);
  EXPECT_EQ(result.at("errors").size(), 1u);
  EXPECT_EQ(count(), 2);
}

// A batch's INSERT that the server refuses stores none of its rows. With skipErrors each of them
// goes again alone, so only the refused row is skipped, as on the bulk path; without, the import
// stops at the batch and says so.
TEST_F(SqliteImportTest, WithSkipErrorsAFailedBatchGoesAgainRowByRow) {
  // With a batch size of 3 the batches are rows 1 to 3, 4 to 6 and 7. Row 4 collides with the row
  // already there, so the second batch is refused; sent singly, rows 5 and 6 go in, which makes 3
  // + 2 + 1 = 6 imported.
  const std::string csv = "id,name\n1,a\n2,b\n3,c\n4,d\n5,e\n6,f\n7,g\n";
  execute(id_, "INSERT INTO items VALUES (4, 'taken')");
  const Json result = import_csv(csv, {{"batchSize", 3}, {"skipErrors", true}});
  EXPECT_EQ(result.at("success"), true) << result;
  EXPECT_EQ(result.at("rowsImported"), 6) << result;
  EXPECT_EQ(result.at("rowsSkipped"), 1);
  ASSERT_EQ(result.at("errors").size(), 1u);
  EXPECT_EQ(result.at("errors")[0].at("row"), 4);
  const std::string text = result.at("errors")[0].at("error");
  // rfind with position 0 tests for a prefix. The text after the bracket comes from the failure
  // itself and isn't fixed here.
  EXPECT_EQ(text.rfind("Row 4: [", 0), 0u) << text;
  EXPECT_EQ(rows("SELECT id, name FROM items ORDER BY id").dump(),
            R"([[1,"a"],[2,"b"],[3,"c"],[4,"taken"],[5,"e"],[6,"f"],[7,"g"]])");

  // Row 4 stays so that the same batch collides again. Without skipErrors the import ends there:
  // rows 1 to 3 are kept and row 7 isn't tried, although it would fit.
  execute(id_, "DELETE FROM items WHERE id <> 4");
  const Json stopped = import_csv(csv, {{"batchSize", 3}});
  EXPECT_EQ(stopped.at("success"), false) << stopped;
  EXPECT_EQ(stopped.at("rowsImported"), 3) << stopped;
  ASSERT_EQ(stopped.at("errors").size(), 1u);
  const std::string batch = stopped.at("errors")[0].at("error");
  EXPECT_EQ(batch.rfind("Batch of 3 rows starting at row 4: [", 0), 0u) << batch;
  EXPECT_EQ(rows("SELECT id FROM items ORDER BY id").dump(), "[[1],[2],[3],[4]]");
}

// A refused row at the start, in the middle or at the end of the file, with and without
// skipErrors: what the result counts is what the table holds, and the import's session is gone.
TEST_F(SqliteImportTest, ARefusedRowLeavesTheTableAsTheCountsSay) {
  for (const RefusedRowCase& c : refused_row_cases()) {
    SCOPED_TRACE(std::to_string(c.row) + (c.skip_errors ? " skipErrors" : ""));
    execute(id_, "DELETE FROM items");
    // This row was there before the import and must survive it, whatever is undone. It is also the
    // one added to the expected count below.
    execute(id_, "INSERT INTO items VALUES (0, 'kept')");
    const std::string csv = refused_row_csv(c);
    const Json result = import_csv(csv, {{"skipErrors", c.skip_errors}});
    EXPECT_EQ(result.at("success"), c.skip_errors) << result;
    EXPECT_EQ(result.at("rowsImported"), c.imported) << result;
    EXPECT_EQ(result.at("rowsSkipped"), c.skipped);
    ASSERT_EQ(result.at("errors").size(), 1u) << result;
    EXPECT_EQ(result.at("errors")[0].at("row"), c.first_error_row);
    EXPECT_EQ(count(), c.imported + 1);
    EXPECT_EQ(rows("SELECT name FROM items WHERE id = 0").dump(), R"([["kept"]])");
    EXPECT_EQ(ok("sessions_list", Json::object()), Json::array());
  }
}

// A table whose key resolves conflicts with FAIL keeps the rows a failing statement wrote before
// the conflict; the import undoes them with the rest of the batch, so the counts stay true.
TEST_F(SqliteImportTest, AStatementThatFailsHalfwayIsUndoneWhole) {
  execute(id_, "CREATE TABLE failing (id INTEGER PRIMARY KEY ON CONFLICT FAIL, name TEXT)");
  // Row 1500 repeats id 1499. The statement for rows 1001 to 2000 has by then written 499 rows,
  // and those have to go again: 1000 rows stay, the batch of 1000 counts as skipped, and the last
  // 500 rows are not counted at all.
  const std::string csv = numbered_csv_with(2500, 1500, "1499,again\n");
  const Json result = import_csv(csv, Json::object(), "failing");
  EXPECT_EQ(result.at("success"), false) << result;
  EXPECT_EQ(result.at("rowsImported"), 1000);
  EXPECT_EQ(result.at("rowsSkipped"), 1000);
  EXPECT_EQ(count("failing"), 1000);
}

// A trigger that rolls back the transaction ends the import's: none of the rows written before
// it stays, with skipErrors too, and the result says so instead of counting them.
TEST_F(SqliteImportTest, ATriggerThatRollsBackLeavesNothingAndSaysSo) {
  execute(id_,
          "CREATE TRIGGER refuse BEFORE INSERT ON items WHEN NEW.id = 1500 BEGIN SELECT RAISE(ROLLBACK, "
          "'no 1500'); END");
  for (const bool skip_errors : {false, true}) {
    SCOPED_TRACE(skip_errors ? "skipErrors" : "");
    // The first batch of 1000 is written, then row 1500 makes the trigger end the transaction
    // during the second. Both batches are lost, so 2000 rows are skipped and the error points to
    // row 1001, where the failing batch starts. The table is empty after each pass, so the next
    // one needs no cleanup.
    const Json result = import_csv(numbered_csv(2500), {{"skipErrors", skip_errors}});
    EXPECT_EQ(result.at("success"), false) << result;
    EXPECT_EQ(result.at("rowsImported"), 0);
    EXPECT_EQ(result.at("rowsSkipped"), 2000) << result;
    ASSERT_EQ(result.at("errors").size(), 1u) << result;
    EXPECT_EQ(result.at("errors")[0].at("row"), 1001);
    const std::string text = result.at("errors")[0].at("error");
    EXPECT_EQ(text.rfind("The import's transaction ended at row ", 0), 0u) << text;
    EXPECT_NE(text.find("none of the 1000 rows imported before it were kept"), std::string::npos) << text;
    EXPECT_NE(text.find("no 1500"), std::string::npos) << text;
    EXPECT_EQ(count(), 0);
    // Earlier events had counted rows that were then lost; the last event has to take the count
    // back to zero.
    EXPECT_EQ(progress().back().at("rowsImported"), 0);
  }
}

// A cancel stops the import between two statements: the batches written before it stay, whole,
// and are what the result counts.
TEST_F(SqliteImportTest, ACancelKeepsTheBatchesWrittenBeforeIt) {
  auto running = start_slow_import();
  // The import's transaction is its own: another command's statement does not run in it.
  EXPECT_EQ(fail("db_queries_execute", {{"connectionId", id_}, {"query", "DELETE FROM items"}}).at("code"),
            "TX_001");
  // The refused DELETE above has to come before this, while the import's transaction is sure to be
  // open.
  ok("imports_cancel", Json::object());
  // A cancel that goes unnoticed shows up here as a timeout, before get() would wait without a
  // limit.
  ASSERT_EQ(running.wait_for(60s), std::future_status::ready);
  const Answer answer = running.get();
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value.at("wasCancelled"), true) << answer.value;
  EXPECT_EQ(answer.value.at("success"), false);
  EXPECT_EQ(answer.value.at("errors"), Json::array());
  const std::int64_t imported = answer.value.at("rowsImported");
  // The exact number depends on timing, so only its shape is checked: at least one batch, fewer
  // rows than the file has, and a multiple of 1000, since a batch is never left half written.
  EXPECT_GE(imported, 1000);
  EXPECT_LT(imported, 100000);
  EXPECT_EQ(imported % 1000, 0);
  EXPECT_EQ(count(), imported);
  // The ids run upwards from 1, so a highest id equal to the row count means that no batch in
  // between is missing.
  EXPECT_EQ(rows("SELECT MAX(id) FROM items").at(0).at(0), imported);
  // While the import runs, the events also count rows read ahead. The last one must come down to
  // what was stored.
  EXPECT_EQ(progress().back().at("rowsImported"), imported);
  EXPECT_EQ(ok("sessions_list", Json::object()), Json::array());
  // The connection takes statements again.
  execute(id_, "DELETE FROM items");
  EXPECT_EQ(count(), 0);
}

// A disconnect while the import runs closes its connection, and the transaction with it: the
// result counts none of the rows, as the table holds none.
TEST_F(SqliteImportTest, ADisconnectMidwayLeavesNothingAndSaysSo) {
  auto running = start_slow_import();
  // At least two batches have been written at this point, so the zero expected below shows that
  // they were rolled back and not that nothing had started.
  ok("connections_disconnect", {{"id", id_}});
  ASSERT_EQ(running.wait_for(60s), std::future_status::ready);
  const Answer answer = running.get();
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value.at("success"), false) << answer.value;
  EXPECT_EQ(answer.value.at("rowsImported"), 0);
  ASSERT_EQ(answer.value.at("errors").size(), 1u) << answer.value;
  const std::string text = answer.value.at("errors")[0].at("error");
  EXPECT_EQ(text.rfind("The import's transaction ended at row ", 0), 0u) << text;
  EXPECT_EQ(ok("sessions_list", Json::object()), Json::array());
  // The table can't be queried until the connection is open again.
  ok("connections_connect", {{"id", id_}});
  EXPECT_EQ(count(), 0);
}

TEST_F(SqliteImportTest, HeaderlessFilesAndColumnMappings) {
  // Without a header the fields are matched to columns by the names col1, col2 and so on, so the
  // table is created with those names.
  execute(id_, "CREATE TABLE plain (col1 INTEGER, col2 TEXT)");
  EXPECT_EQ(import_csv("1,x\n2,y\n", {{"hasHeader", false}}, "plain").at("rowsImported"), 2);
  EXPECT_EQ(rows("SELECT col1, col2 FROM plain ORDER BY col1").dump(), R"([[1,"x"],[2,"y"]])");

  const Json mapped =
      ok("imports_from_csv", {{"config", [&] {
                                 Json c = config(id_, "items", file("m.csv", "a,b,c\n9,z,q\n"), "csv");
                                 // Field a goes to id and b is dropped. Field c has no entry and
                                 // items has no column c, so its q is stored nowhere and name
                                 // stays null.
                                 c["columnMapping"] = {{"a", "id"}, {"b", "__skip__"}};
                                 return c;
                               }()}});
  EXPECT_EQ(mapped.at("rowsImported"), 1) << mapped;
  EXPECT_EQ(rows("SELECT id, name FROM items").dump(), "[[9,null]]");
}

TEST_F(SqliteImportTest, JsonElementsThatAreNoRows) {
  // The error rows count array elements from 1, so the number 2 is row 2 and the empty object row
  // 3. The last element merely lacks a name and goes in with null.
  const Json result = import_json(R"([{"id":1,"name":"a"},2,{},{"id":4}])", {{"skipErrors", true}});
  EXPECT_EQ(result.at("success"), true) << result;
  EXPECT_EQ(result.at("rowsImported"), 2);
  EXPECT_EQ(result.at("rowsSkipped"), 2);
  EXPECT_EQ(result.at("errors").dump(),
            R"([{"row":2,"error":"Expected object"},{"row":3,"error":"Empty object"}])");
  EXPECT_EQ(rows("SELECT id, name FROM items ORDER BY id").dump(), R"([[1,"a"],[4,null]])");

  // The import stops at the 8: id 7 is kept and id 9 is never reached. With the two rows from
  // before that makes 3.
  const Json stopped = import_json(R"([{"id":7},8,{"id":9}])");
  EXPECT_EQ(stopped.at("success"), false) << stopped;
  EXPECT_EQ(stopped.at("rowsImported"), 1);
  EXPECT_EQ(count(), 3);

  EXPECT_EQ(import_json(R"({"id":10,"name":"one"})").at("rowsImported"), 1);
  const Json scalar =
      fail("imports_from_json", {{"config", config(id_, "items", file("s.json", "null"), "json")}});
  EXPECT_EQ(scalar.at("message"), "JSON must be an array of objects or a single object");
}

// A JSON row without a member gets NULL for it, unless no row of its statement names the column:
// the column's default applies then.
TEST_F(SqliteImportTest, AColumnNoRowOfAStatementNamesTakesItsDefault) {
  execute(id_, "CREATE TABLE defaults (id INTEGER, name TEXT DEFAULT 'dflt')");
  // With two rows to a statement, ids 1 and 2 share one that names the column, so id 2 gets null.
  // Neither id 3 nor id 4 has a name, so their statement leaves the column out and both get dflt.
  const Json result =
      ok("imports_from_json",
         {{"config",
           config(id_, "defaults", file("d.json", R"([{"id":1,"name":"x"},{"id":2},{"id":3},{"id":4}])"),
                  "json", {{"batchSize", 2}})}});
  EXPECT_EQ(result.at("rowsImported"), 4) << result;
  EXPECT_EQ(rows("SELECT id, name FROM defaults ORDER BY id").dump(),
            R"([[1,"x"],[2,null],[3,"dflt"],[4,"dflt"]])");
}

TEST_F(SqliteImportTest, AMissingTableFailsBeforeAnyRow) {
  const Json error =
      fail("imports_from_csv", {{"config", config(id_, "nowhere", file("x.csv", "a\n1\n"), "csv")}});
  EXPECT_EQ(error.at("code"), "IMPORT_004") << error;
  EXPECT_EQ(error.at("message"), "Table 'nowhere' has no resolvable columns (does it exist?)");
  EXPECT_TRUE(progress().empty());
}

TEST_F(SqliteImportTest, AnUnclosedQuotedFieldRefusesTheFileBeforeAnyRow) {
  const std::string csv = "id,name\n1,one\n2,\"two\n3,three\n";
  for (const bool skip_errors : {false, true}) {
    const Json error =
        fail("imports_from_csv",
             {{"config", config(id_, "items", file("open.csv", csv), "csv", {{"skipErrors", skip_errors}})}});
    EXPECT_EQ(error.at("code"), "IMPORT_003") << error;
    EXPECT_EQ(error.at("message"),
              "The quoted CSV field starting on line 3 has no closing quote; close it or remove the quote");
  }
  EXPECT_EQ(count(), 0);
}

TEST_F(SqliteImportTest, TheExcelCommandRunsTheImporterOfTheConfigsFormatWithoutProgress) {
  // 300 rows would give three progress events through the CSV command; here there must be none.
  const Json result =
      ok("imports_from_excel", {{"config", config(id_, "items", file("e.csv", numbered_csv(300)), "csv")}});
  EXPECT_EQ(result.at("rowsImported"), 300) << result;
  EXPECT_TRUE(progress().empty());
  // The path doesn't exist, yet the error is about the format, so the format is judged before the
  // file is opened.
  const Json excel = fail("imports_from_excel", {{"config", config(id_, "items", "/nonexistent", "excel")}});
  EXPECT_EQ(
      excel.dump(),
      R"({"code":"RES_003","message":"Excel import requires additional dependencies. Please convert to CSV or JSON format.","category":"RESOURCE"})");
}

TEST_F(SqliteImportTest, ASqlScriptRunsAsOneTransaction) {
  // The script starts with a byte order mark and a comment, and its last statement has no
  // semicolon; both must be accepted. The text "yes" for skipErrors is not taken as true, which
  // would have refused the script.
  const Json result = ok("imports_from_sql",
                         {{"connectionId", id_},
                          {"filePath", file("s.sql",
                                            "\xEF\xBB\xBF-- dump\nCREATE TABLE more (x);\nINSERT INTO more "
                                            "VALUES (1), (2);\nINSERT INTO items VALUES (1, 'a')")},
                          {"options", {{"skipErrors", "yes"}}}});
  EXPECT_EQ(result.at("success"), true) << result;
  EXPECT_EQ(result.at("rowsImported"), 3);
  EXPECT_EQ(count("more"), 2);
  const std::vector<Json> events = progress();
  // Three statements give four events, the last one closing the import. CREATE TABLE adds no rows,
  // so the first event shows one statement and zero rows; the inserts then add 2 and 1.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].dump(), R"({"rowsImported":0,"rowsFailed":0,"totalRows":3,"statementsExecuted":1})");
  EXPECT_EQ(events[3].dump(), R"({"rowsImported":3,"rowsFailed":0,"totalRows":3,"statementsExecuted":3})");

  // The first INSERT is valid and runs before the second one fails. That more still holds two rows
  // shows it was undone, and the error's row is the number of the statement.
  const Json failed = ok("imports_from_sql", {{"connectionId", id_},
                                              {"filePath", file("f.sql",
                                                                "INSERT INTO more VALUES (3);\nINSERT "
                                                                "INTO nowhere VALUES (1);")}});
  EXPECT_EQ(failed.at("success"), false);
  EXPECT_EQ(failed.at("rowsSkipped"), 1);
  ASSERT_EQ(failed.at("errors").size(), 1u);
  EXPECT_EQ(failed.at("errors")[0].at("row"), 2);
  const std::string text = failed.at("errors")[0].at("error");
  EXPECT_EQ(text.rfind("Atomic import failed at statement 2 - nothing imported (rolled back): [", 0), 0u)
      << text;
  EXPECT_EQ(count("more"), 2);
  // The import's session is gone and the connection is free again.
  EXPECT_EQ(ok("sessions_list", Json::object()), Json::array());
  EXPECT_EQ(count(), 1);
}

TEST_F(SqliteImportTest, SqlScriptsRefusedBeforeAnythingRuns) {
  struct Case {
    std::string script;
    Json options;
    std::string code;
    std::string message;
  };
  const Case cases[] = {
      {"-- only\n/* comments */", nullptr, "IMPORT_003", "No valid SQL statements found in file"},
      {"BEGIN; INSERT INTO items VALUES (1, 'a'); COMMIT;", nullptr, "IMPORT_003",
       "transaction-control statement 'BEGIN' is not allowed in a SQL Dump import - the import owns the "
       "transaction"},
      {"CREATE TRIGGER t AFTER INSERT ON items BEGIN SELECT 1; END;", nullptr, "IMPORT_003",
       "unsupported script construct 'CREATE TRIGGER' - split the file into single statements and re-import"},
      {"INSERT INTO items VALUES (1, 'a');",
       {{"skipErrors", true}},
       "IMPORT_003",
       "Skip-errors is not supported for SQL Dump import - it runs atomically"},
  };
  for (const Case& c : cases) {
    Json args = {{"connectionId", id_}, {"filePath", file("r.sql", c.script)}};
    // A case with null options leaves the member out of the arguments altogether, so these cases
    // also cover a call without options.
    if (!c.options.is_null()) args["options"] = c.options;
    const Json error = fail("imports_from_sql", args);
    EXPECT_EQ(error.at("code"), c.code) << c.script;
    EXPECT_EQ(error.at("message"), c.message);
  }
  // Two of the scripts contain an INSERT that would succeed by itself, so an empty table shows
  // that nothing ran before the refusal.
  EXPECT_EQ(count(), 0);
}

}  // namespace
}  // namespace quillmere::testing
