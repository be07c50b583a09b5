/*
 * Runs the app's commands against a seeded SQLite database and checks both the answers and what is
 * left behind. A test calls a command through ok() or fail(), then reads the tables back with
 * execute() or looks at execution_log(). Where log entries are counted, the size is taken before
 * the step and compared right after it, so a call added in between can upset the count. The
 * save-back tests work as round trips: they list rows, write the shown values back unchanged and
 * compare the stored state with a snapshot taken at the start.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "items_fixture.h"

namespace quillmere::testing {
namespace {

// The SQLite-only browsing behaviours end to end on a SQLite file: rows, tables, structure and
// changes.
class SqliteBrowsingTest : public ItemsFixture {
 protected:
  // GoogleTest calls this before each test. The expectations below rest on what it seeds: 200 rows
  // in items with ids 1 to 200, and a table nokey.
  void SetUp() override { seed("sqlite"); }
};

// Each case pairs a filter list with the number of seeded rows it must match. The LIKE count comes
// from names numbered 1 to 200: "item 1" occurs in number 1, in 10 to 19 and in 100 to 199, so 1 +
// 10 + 100 = 111, and NOT LIKE gets the other 200 - 111 = 89. The last case shows that several
// filters are joined with AND.
TEST_F(SqliteBrowsingTest, FiltersWithEveryOperator) {
  // The two-element filters go through Json::parse for a reason: in a brace list, nlohmann::json
  // turns a list of pairs that each start with a string into an object, so {{"note", "IS NULL"}}
  // would become {"note": "IS NULL"} and not an array holding one filter. The three-element
  // filters have no such double reading.
  const std::vector<std::pair<Json, std::size_t>> cases = {
      {{{"id", "=", 5}}, 1},
      {{{"id", "!=", 5}}, 199},
      {{{"id", "<>", 5}}, 199},
      {{{"id", "<", 5}}, 4},
      {{{"id", "<=", 5}}, 5},
      {{{"id", ">", 195}}, 5},
      {{{"id", ">=", 195}}, 6},
      {Json::parse(R"([["note", "IS NULL"]])"), 20},
      {Json::parse(R"([["note", "IS NOT NULL"]])"), 180},
      {{{"id", "IN", "1, 2 ,3"}}, 3},
      {{{"id", "IN", {4, 5}}}, 2},
      {{{"id", "NOT IN", {4, 5}}}, 198},
      {{{"name", "LIKE", "ITEM 1"}}, 111},  // case-insensitive, wrapped in %...%
      {{{"name", "NOT LIKE", "item 1%"}}, 89},
      {{{"id", "=", nullptr}}, 200},  // a comparison without a value is skipped
      {{{"grp", "=", 1}, {"id", "<", 20}}, 5},
  };
  // The page size of 500 is larger than the 200 seeded rows, so one page holds every match and its
  // length is the match count.
  for (const auto& [filters, count] : cases) {
    EXPECT_EQ(ids({{"filters", filters}, {"pageSize", 500}}).size(), count) << filters.dump();
  }
}

// One valid listing shows that sorting works and sets the log baseline; the malformed listings
// after it must not add to the log.
TEST_F(SqliteBrowsingTest, MultiKeySortsAndRefusals) {
  const std::size_t before = execution_log().size();
  // The highest grp comes first and id orders the rows within it, so the three rows are the lowest
  // ids of one group. With the second key ignored, the order inside the group would not be fixed.
  EXPECT_EQ(ids({{"pageSize", 3}, {"sorts", Json::parse(R"([["grp", "desc"], ["id", "asc"]])")}}),
            (std::vector<Json>{3, 7, 11}));
  // The baseline is read once the listing's own entry is in the log. Taken earlier, that entry
  // could be mistaken for one made by a refused call below.
  const std::size_t events = execution_log_reaching(before + 1).size();
  ASSERT_EQ(events, before + 1);
  // Each object spoils one argument: an unknown sort direction, an operator with extra SQL text
  // behind it, a page number below 1 and a negative page size. All four must give the same code
  // and message.
  for (const Json& extra :
       {Json{{"sorts", Json::parse(R"([["id", "sideways"]])")}}, Json{{"filters", {{"id", "= 1 OR", 1}}}},
        Json{{"page", 0}}, Json{{"pageSize", -1}}}) {
    Json args = {{"connectionId", id_}, {"databaseName", ""}, {"table", "items"}};
    // update() adds the spoiled key to otherwise valid arguments, so the refusal can only come
    // from that key.
    args.update(extra);
    const Json error = fail("rows_list", args);
    EXPECT_EQ(error["code"], "VALID_002") << extra.dump();
    EXPECT_EQ(error["message"], "Invalid parameter");
  }
  EXPECT_EQ(execution_log().size(), events) << "nothing ran";
  // An unknown connection has a code of its own, distinct from the one for a bad argument.
  EXPECT_EQ(fail("rows_list", {{"connectionId", "nope"}, {"databaseName", ""}, {"table", "items"}})["code"],
            "CONN_002");
}

// Integers past 2^53 are shown as their digits, which a double would change; saved back, by row or
// by cell, they stay the same integers.
TEST_F(SqliteBrowsingTest, WideIntegersSaveBackUnchanged) {
  execute(id_, "CREATE TABLE wide (id INTEGER PRIMARY KEY, n INTEGER, name TEXT)");
  // 9007199254740993 is 2^53 + 1, the first positive integer a double cannot hold, and
  // -9223372036854775808 is the smallest 64-bit integer. 9007199254740991 is 2^53 - 1 and still
  // fits exactly, so the second row covers the plain number side of the limit.
  execute(
      id_,
      "INSERT INTO wide VALUES (9007199254740993, -9223372036854775808, 'a'), (2, 9007199254740991, 'b')");
  // typeof(n) is part of the snapshot so that a value saved back as a real or as text is noticed,
  // not only one with other digits.
  const auto stored = [&] {
    return execute(id_, "SELECT id, n, typeof(n) AS t FROM wide ORDER BY id")["rows"];
  };
  const Json before = stored();
  const Json base = {{"connectionId", id_}, {"databaseName", ""}, {"table", "wide"}};
  Json listing = base;
  listing["sorts"] = Json::parse(R"([["id", "asc"]])");
  const Json rows = ok("rows_list", listing)["rows"];
  ASSERT_EQ(rows.size(), 2u);
  // Sorted by id, the row with the small key comes first although it was inserted second. Its n
  // stays a JSON number, while both wide values of the other row arrive as strings.
  EXPECT_EQ(rows[0], Json::parse(R"([2, 9007199254740991, "b"])"));
  EXPECT_EQ(rows[1], Json::parse(R"(["9007199254740993", "-9223372036854775808", "a"])"));
  for (const Json& row : rows) {
    Json update = base;
    // The key is sent back just as it was listed. For the wide row that is a string of digits,
    // which must still find the integer key; rounded through a double it would become
    // 9007199254740992 and match no row.
    update["primaryKey"] = {{"id", row[0]}};
    // n gets its own shown value again while name really changes. The snapshot leaves name out, so
    // the comparison at the end is not disturbed by it.
    update["data"] = {{"n", row[1]}, {"name", "c"}};
    EXPECT_EQ(ok("rows_update", update), 1) << row;
    EXPECT_EQ(ok("rows_update_cell", {{"connectionId", id_},
                                      {"table", "wide"},
                                      {"rowId", row[0]},
                                      {"column", "n"},
                                      {"newValue", row[1]},
                                      {"databaseType", "sqlite"}}),
              1)
        << row;
  }
  EXPECT_EQ(stored(), before);
}

// Infinities show as text and blobs as Base64; each saves back, by every writing command, as the
// value it was (SQLite's own quote() of it compared), and a text that is no Base64 is refused
// for a blob column rather than stored as text.
TEST_F(SqliteBrowsingTest, InfinitiesAndBlobsSaveBackUnchanged) {
  execute(id_, "CREATE TABLE vals (id INTEGER PRIMARY KEY, r REAL, b BLOB)");
  // 9e999 is beyond the range of a double, so SQLite reads the literal as infinity. The third row
  // adds an ordinary real and a NULL blob, which must come through the same path unchanged.
  execute(id_, "INSERT INTO vals VALUES (1, 9e999, X'00FF'), (2, -9e999, X''), (3, 1.5, NULL)");
  // quote() and typeof() make SQLite itself describe each value, so the check does not depend on
  // the display conversion that is being tested.
  const auto stored = [&] {
    return execute(id_, "SELECT id, quote(r), typeof(r), quote(b), typeof(b) FROM vals ORDER BY id")["rows"];
  };
  const Json before = stored();
  const Json base = {{"connectionId", id_}, {"databaseName", "main"}, {"table", "vals"}};
  Json listing = base;
  listing["sorts"] = Json::parse(R"([["id", "asc"]])");
  const Json rows = ok("rows_list", listing)["rows"];
  // The bytes 00 FF are the bits 000000 001111 1111 which, padded to 111100, give the Base64
  // digits A, P and 8 with one = to fill up. The NULL blob is shown as JSON null, not as text.
  EXPECT_EQ(rows, Json::parse(R"([[1, "Infinity", "AP8="], [2, "-Infinity", ""], [3, 1.5, null]])"));
  for (const Json& row : rows) {
    Json update = base;
    update["primaryKey"] = {{"id", row[0]}};
    update["data"] = {{"r", row[1]}, {"b", row[2]}};
    EXPECT_EQ(ok("rows_update", update), 1) << row;
    // The same values go back once more, one column at a time through the cell command. The index
    // picks the shown value that belongs to the column: 1 for r and 2 for b. Comparing with a
    // std::string compares the text and not two pointers.
    for (const char* column : {"r", "b"}) {
      EXPECT_EQ(ok("rows_update_cell", {{"connectionId", id_},
                                        {"table", "vals"},
                                        {"rowId", row[0]},
                                        {"column", column},
                                        {"newValue", row[column == std::string("r") ? 1 : 2]},
                                        {"databaseType", "sqlite"}}),
                1)
          << row;
    }
  }
  // Inserting is the third writing command. It takes the shown values of row 1 under the new id 4.
  Json insert = base;
  insert["data"] = {{"id", 4}, {"r", rows[0][1]}, {"b", rows[0][2]}};
  ok("rows_insert", insert);
  // The new row must equal the first one in all but its id, so the expected state is the old
  // snapshot plus a copy of row 0 with the id replaced.
  Json expected = before;
  expected.push_back(before[0]);
  expected[3][0] = 4;
  EXPECT_EQ(stored(), expected);

  // The space and the exclamation mark are outside the Base64 alphabet, so this text cannot be
  // decoded to bytes.
  const Json refused = fail("rows_update_cell", {{"connectionId", id_},
                                                 {"table", "vals"},
                                                 {"rowId", 1},
                                                 {"column", "b"},
                                                 {"newValue", "not base64!"},
                                                 {"databaseType", "sqlite"}});
  EXPECT_EQ(refused["code"], "VALID_001") << refused.dump();
  // The refused write must leave row 1 as it was; the expected state is the one from before the
  // call.
  EXPECT_EQ(stored(), expected);
}

// A failing statement does not make the command itself fail: ok() still gets an answer, and its
// fields tell how far the list got.
TEST_F(SqliteBrowsingTest, ApplyChangesStopsAtTheFailureAndRollsBack) {
  // The list holds a statement that works, one made of comments only, and one that fails because
  // its table does not exist.
  const Json statements = {"CREATE TABLE made (x INTEGER)", "-- only a note\n\n   -- and another\n",
                           "ALTER TABLE missing ADD COLUMN y INTEGER"};
  const std::size_t before = execution_log().size();
  const Json result =
      ok("structures_apply_changes",
         {{"connectionId", id_}, {"databaseName", "main"}, {"table", "made"}, {"statements", statements}});
  EXPECT_EQ(result["success"], false);
  // Only the first statement counts as executed, since the comment was skipped and the third
  // failed. The failed index is the zero-based place in the list as sent, with skipped entries
  // included, so it is 2 and not 1.
  EXPECT_EQ(result["statementsExecuted"], 1);
  EXPECT_EQ(result["statementsTotal"], 3);
  EXPECT_EQ(result["failedStatementIndex"], 2);
  EXPECT_TRUE(result["error"].get<std::string>().starts_with("[")) << result.dump();
  // One entry per statement that ran; the skipped one and the transaction send none.
  const std::vector<Json> log = execution_log();
  ASSERT_EQ(log.size() - before, 2u);
  EXPECT_EQ(log[before]["statement"], "CREATE TABLE made (x INTEGER)");
  // The failing statement is logged as well, marked as an error.
  EXPECT_EQ(log[before + 1]["isError"], true);
  // The first statement was undone with the rest.
  EXPECT_TRUE(execute(id_, "SELECT name FROM sqlite_master WHERE name = 'made'")["rows"].empty());

  // Creating the same table again works only because the first attempt was rolled back. A lone
  // semicolon, unlike a comment, counts as an executed statement, hence 2 of 2.
  const Json applied = ok("structures_apply_changes", {{"connectionId", id_},
                                                       {"databaseName", "main"},
                                                       {"table", "made"},
                                                       {"statements", {"CREATE TABLE made (x)", ";"}}});
  EXPECT_EQ(
      applied.dump(),
      R"({"success":true,"statementsExecuted":2,"statementsTotal":2,"failedStatementIndex":null,"error":null})");
  // When nothing in the list can run, the answer carries an error text instead of reporting an
  // empty success.
  EXPECT_EQ(ok("structures_apply_changes", {{"connectionId", id_},
                                            {"databaseName", "main"},
                                            {"table", "t"},
                                            {"statements", {"-- nothing"}}})["error"],
            "No runnable statements to apply");
}

TEST_F(SqliteBrowsingTest, ReadOnlyConnectionRefusesChangesBeforeRunningThem) {
  // A second connection to the same file. The writable id_ stays open, so the test can look at the
  // database independently of the refused one.
  const std::string ro = connect_sqlite(path_, /*read_only=*/true);
  const std::size_t before = execution_log().size();
  const Json changes = fail("structures_apply_changes", {{"connectionId", ro},
                                                         {"databaseName", "main"},
                                                         {"table", "t"},
                                                         {"statements", {"CREATE TABLE t2 (x)"}}});
  EXPECT_EQ(changes["code"], "QUERY_010");
  EXPECT_EQ(fail("databases_create", {{"connectionId", ro}, {"databaseName", "x"}})["code"], "QUERY_010");
  EXPECT_EQ(fail("databases_drop", {{"connectionId", ro}, {"databaseName", "x"}})["code"], "QUERY_010");
  EXPECT_EQ(fail("databases_rename", {{"connectionId", ro}, {"oldName", "x"}, {"newName", "y"}})["code"],
            "QUERY_010");
  EXPECT_EQ(
      fail("rows_insert",
           {{"connectionId", ro}, {"databaseName", ""}, {"table", "items"}, {"data", {{"id", 900}}}})["code"],
      "QUERY_010");
  EXPECT_EQ(fail("tables_truncate", {{"connectionId", ro}, {"databaseName", ""}, {"table", "items"}})["code"],
            "QUERY_010");
  // An unchanged log shows that the refusals came before any statement was sent.
  EXPECT_EQ(execution_log().size(), before);
  EXPECT_TRUE(execute(id_, "SELECT name FROM sqlite_master WHERE name = 't2'")["rows"].empty());
  // The count is still 200, so neither the insert of row 900 nor the truncate took effect.
  EXPECT_EQ(execute(id_, "SELECT COUNT(*) FROM items")["rows"][0][0], 200);
}

// A write that answers rows is a write: refused as one on a read-only connection, and its rows
// come back on the others.
TEST_F(SqliteBrowsingTest, WritesAnsweringRowsAreWrites) {
  const std::string ro = connect_sqlite(path_, /*read_only=*/true);
  // One statement starts with INSERT and the other with WITH, which often begins a plain read.
  // Both must be recognised as writes, although both answer rows through RETURNING.
  for (const std::string sql :
       {"INSERT INTO items (id, name, grp) VALUES (900, 'n', 1) RETURNING id",
        "WITH x AS (SELECT 5 AS v) UPDATE items SET grp = 9 WHERE id = 5 RETURNING grp"}) {
    const Json refused = fail("db_queries_execute", {{"connectionId", ro}, {"query", sql}});
    EXPECT_EQ(refused["code"], "QUERY_010") << sql;
    EXPECT_NE(refused["message"].get<std::string>().find("Write queries are not allowed"), std::string::npos)
        << refused.dump();
    // The very same text then runs on the writable connection, where it is reported as a write and
    // still hands back its one row.
    const Json result = execute(id_, sql);
    EXPECT_EQ(result["kind"], "write") << sql;
    EXPECT_EQ(result["rows"].size(), 1u) << result.dump();
  }
  // The two rows are the inserted 900 and row 5 with its new grp, so the refused attempts did not
  // hinder the later ones.
  EXPECT_EQ(execute(id_, "SELECT COUNT(*) FROM items WHERE id = 900 OR grp = 9")["rows"][0][0], 2);
}

// Each read is checked for its answer and, for most of them, for the entry it adds to the log.
// These calls are logged as a descriptive comment line, and back() must be read before the next
// command runs.
TEST_F(SqliteBrowsingTest, TablesAndStructureAreReadAndLogged) {
  const Json tables = ok("tables_list", {{"connectionId", id_}, {"database", "main"}});
  std::vector<std::string> names;
  for (const Json& t : tables) names.push_back(t["name"]);
  EXPECT_NE(std::find(names.begin(), names.end(), "items"), names.end()) << tables.dump();
  // The listing leaves the row count null rather than counting the rows.
  EXPECT_EQ(tables[0]["rowCount"], nullptr);
  EXPECT_EQ(execution_log().back()["statement"], "-- LIST TABLES FROM main");
  EXPECT_EQ(execution_log().back()["database"], "main");

  const Json info = ok("tables_get_info", {{"connectionId", id_}, {"table", "items"}});
  EXPECT_EQ(info["name"], "items");
  EXPECT_EQ(execution_log().back()["statement"], "-- TABLE INFO: items");
  // This call named no database, so the entry has null there, where the listing above has "main".
  EXPECT_EQ(execution_log().back()["database"], nullptr);

  const Json structure =
      ok("structures_get_table", {{"connectionId", id_}, {"databaseName", "main"}, {"table", "items"}});
  EXPECT_EQ(structure["type"], "Relational");
  EXPECT_EQ(structure["data"]["columns"].size(), 4u);
  EXPECT_EQ(structure["data"]["columns"][0]["isPrimaryKey"], true);

  const Json schema =
      ok("tables_get_schema", {{"connectionId", id_}, {"databaseName", "main"}, {"table", "items"}});
  EXPECT_EQ(schema["columns"].size(), 4u);
  EXPECT_EQ(schema["columns"][1]["name"], "name");
  // The schema answer keeps primaryKey null even though the structure answer above marks the first
  // column as a key. Code that needs the key cannot take it from here.
  EXPECT_EQ(schema["primaryKey"], nullptr);

  const Json databases = ok("databases_list", {{"connectionId", id_}});
  EXPECT_TRUE(databases.is_array() && !databases.empty()) << databases.dump();
  EXPECT_EQ(execution_log().back()["statement"], "-- LIST DATABASES");

  const Json overview = ok("databases_get_overview", {{"connectionId", id_}});
  EXPECT_EQ(overview.size(), 5u);
  EXPECT_EQ(overview["database_size"], nullptr);
  EXPECT_EQ(overview["encoding"], "UTF-8");
  EXPECT_FALSE(overview["version"].is_null());

  const Json estimate =
      ok("tables_get_estimated_count", {{"connectionId", id_}, {"table", "items"}, {"tabId", "tab-1"}});
  // Both null and a number are accepted, because an estimate need not be available.
  EXPECT_TRUE(estimate.is_null() || estimate.is_number()) << estimate.dump();
  EXPECT_EQ(execution_log().back()["statement"], "-- ESTIMATED COUNT: items");
  // The tab id from the request is carried into the log entry.
  EXPECT_EQ(execution_log().back()["tabId"], "tab-1");

  // Renaming a database is refused for SQLite, yet the attempt is logged as an error with the
  // statement it stood for. The read-only refusals, by contrast, leave no entry.
  const Json rename_db =
      fail("databases_rename", {{"connectionId", id_}, {"oldName", "a"}, {"newName", "b"}});
  EXPECT_EQ(rename_db["code"], "RES_003");
  EXPECT_EQ(rename_db["message"],
            "Rename database is not supported for this database type. Create a new database and migrate "
            "data instead.");
  EXPECT_EQ(execution_log().back()["statement"], "ALTER DATABASE a RENAME TO b");
  EXPECT_EQ(execution_log().back()["isError"], true);
}

// The steps build on each other: nokey is emptied, renamed to keyless and finally dropped under
// the new name, so their order cannot be changed.
TEST_F(SqliteBrowsingTest, TableOperations) {
  const Json base = {{"connectionId", id_}, {"databaseName", ""}};
  Json truncate = base;
  truncate["table"] = "nokey";
  truncate["options"] = {false, true, false};
  EXPECT_EQ(ok("tables_truncate", truncate), nullptr);
  EXPECT_TRUE(execute(id_, "SELECT * FROM nokey")["rows"].empty());

  Json rename = base;
  rename["oldName"] = "nokey";
  rename["newName"] = "keyless";
  EXPECT_EQ(ok("tables_rename", rename), nullptr);
  EXPECT_EQ(execute(id_, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'keyless'")["rows"][0][0], 1);

  execute(id_, "CREATE VIEW v AS SELECT 1");
  Json drop = base;
  drop["table"] = "v";
  drop["tableType"] = "VIEW";
  EXPECT_EQ(ok("tables_drop", drop), nullptr);
  // The view is already gone at this point, but the message is about the type and not about a
  // missing object.
  drop["tableType"] = "Index";
  EXPECT_EQ(fail("tables_drop", drop)["message"], "Unsupported drop object type 'Index'");
  drop["tableType"] = "";
  EXPECT_EQ(fail("tables_drop", drop)["message"], "Unsupported drop object type ''");
  drop["table"] = "keyless";
  // Leaving tableType out is different from sending an unsupported one: the object is then dropped
  // as a table.
  drop.erase("tableType");
  EXPECT_EQ(ok("tables_drop", drop), nullptr);
  EXPECT_EQ(execute(id_, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('v', 'keyless')")["rows"][0][0],
            0);
}

TEST_F(SqliteBrowsingTest, DdlTextsAndFailuresAreLoggedOnce) {
  const std::string ddl =
      ok("structures_get_ddl", {{"connectionId", id_}, {"databaseName", "main"}, {"table", "items"}});
  EXPECT_NE(ddl.find("CREATE TABLE items"), std::string::npos) << ddl;
  // The log shows a SHOW CREATE TABLE line with quoted names, which SQLite has no such statement
  // for; it describes the request.
  EXPECT_EQ(execution_log().back()["statement"], "SHOW CREATE TABLE `main`.`items`");

  const std::size_t before = execution_log().size();
  const Json routine = fail("structures_get_routine_ddl", {{"connectionId", id_},
                                                           {"databaseName", "main"},
                                                           {"routineName", "f"},
                                                           {"routineType", "function"},
                                                           {"signature", nullptr}});
  EXPECT_EQ(routine["code"], "RES_003");
  // This is an ASSERT because the lines below read back(), which has to be the entry of this call.
  ASSERT_EQ(execution_log().size(), before + 1);
  EXPECT_EQ(execution_log().back()["statement"], "-- Get DDL for FUNCTION `main`.`f`");
  EXPECT_EQ(execution_log().back()["isError"], true);
  // rfind with position 0 can match only at the start, so this checks that the message begins with
  // the code.
  EXPECT_EQ(execution_log().back()["errorMessage"].get<std::string>().rfind("[RES_003] ", 0), 0u);

  // A connection the pool does not know is refused before any provider call: nothing is logged.
  for (const char* command : {"structures_get_ddl", "structures_get_table", "tables_get_info",
                              "databases_list", "databases_get_info", "tables_list"}) {
    const Json error =
        fail(command, {{"connectionId", "nope"}, {"databaseName", "main"}, {"table", "items"}});
    EXPECT_EQ(error["code"], "CONN_002") << command;
  }
  EXPECT_EQ(execution_log().size(), before + 1);
  // An options value that is not text is an argument error; nothing runs.
  const Answer options = app_.invoke(
      "databases_create", {{"connectionId", id_}, {"databaseName", "x"}, {"options", {{"owner", 1}}}});
  // An argument error comes back as a plain string, not as an object with code and message like
  // the errors above, so fail() is not used here.
  EXPECT_FALSE(options.ok);
  EXPECT_TRUE(options.value.is_string()) << options.value.dump();
  EXPECT_EQ(execution_log().size(), before + 1);
}

// Each read is given a queryId, which is what makes it tracked.
TEST_F(SqliteBrowsingTest, TrackedReadsLeaveNoTrackerEntry) {
  const Json tables = ok("tables_list", {{"connectionId", id_}, {"database", "main"}, {"queryId", "list-1"}});
  EXPECT_FALSE(tables.empty());
  const Json structure =
      ok("structures_get_table",
         {{"connectionId", id_}, {"databaseName", "main"}, {"table", "items"}, {"queryId", "structure-1"}});
  EXPECT_EQ(structure["type"], "Relational");
  EXPECT_FALSE(ok("databases_list", {{"connectionId", id_}, {"queryId", "dbs-1"}}).empty());
  // By now all three tracked reads have returned. An entry not removed at the end of its read
  // would still be listed as active.
  EXPECT_EQ(ok("db_queries_list_active", Json::object()), Json::array());
}

}  // namespace
}  // namespace quillmere::testing
