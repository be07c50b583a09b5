/*
 * Runs CSV, JSON and SQL imports against a real MariaDB server and reads the tables back with
 * queries. SetUp opens a connection, creates a database with an items table, and TearDown drops it
 * again. Much of what is checked is which database an import writes to: the one named in the
 * request, or else the connection's own. The SQL tests also check what a failed script reports
 * about work that a rollback cannot undo.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "import_app.h"
#include "support/test_servers.h"

namespace quillmere::testing {
namespace {

// Imports into the local MariaDB, each test in a database of its own.
class MyImportTest : public ImportApp {
 protected:
  void SetUp() override {
    std::string url;
    QM_REQUIRE_TEST_SERVER(url, "QM_TEST_MYSQL_URL");
    // The process id keeps test processes running side by side apart, and the counter keeps apart
    // the tests within one process.
    static int counter = 0;
    db_ = "qm_myimport_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    const Json form = mariadb_form(db_);
    // Stops before connect() when no form could be built; id_ then stays empty.
    ASSERT_FALSE(form.is_null());
    id_ = connect(form);
    execute(id_, "CREATE DATABASE " + db_);
    execute(id_, "CREATE TABLE " + db_ + ".items (id INT PRIMARY KEY, name TEXT, code VARCHAR(10))");
  }
  void TearDown() override {
    // Names in dropped_ are already quoted for SQL and go into the statement as they are. The list
    // is filled only after a connection exists, while db_ needs the check of id_ because SetUp may
    // have stopped early.
    for (const std::string& name : dropped_) execute(id_, "DROP DATABASE IF EXISTS " + name);
    if (!id_.empty()) execute(id_, "DROP DATABASE IF EXISTS " + db_);
  }

  Json rows(const std::string& sql) { return execute(id_, sql).at("rows"); }
  // `database` is the bare name, not quoted for SQL; quoting it is left to the command.
  Json sql_args(const std::string& script, const std::string& database) {
    return {{"connectionId", id_}, {"filePath", file("s.sql", script)}, {"database", database}};
  }

  std::string db_, id_;
  // Further databases a test creates, to be dropped even if one of its assertions fails.
  std::vector<std::string> dropped_;
};

TEST_F(MyImportTest, CsvRowsGoIntoTheConfiguredDatabase) {
  Json c = config(id_, "items", file("i.csv", "id,name,code\n1,a,007\n2,b,010\n"), "csv");
  // The connection's form names another database, so the import finds items only if it honors this
  // member.
  c["database"] = db_;
  const Json result = ok("imports_from_csv", {{"config", c}});
  EXPECT_EQ(result.at("rowsImported"), 2) << result;
  // The codes keep their leading zeros, because the column is text and the values must not pass
  // through a number.
  EXPECT_EQ(rows("SELECT id, name, code FROM " + db_ + ".items ORDER BY id").dump(),
            R"([[1,"a","007"],[2,"b","010"]])");
}

TEST_F(MyImportTest, AnImportNamingNoDatabaseWritesIntoTheConnectionsOwn) {
  Json form = mariadb_form(db_ + "_own");
  // This second connection has the test's database as its own, and the import's config names none.
  form["config"]["database"] = db_;
  const std::string own = connect(form);
  const Json result =
      ok("imports_from_csv",
         {{"config", config(own, "items", file("i.csv", "id,name,code\n7,seven,x\n"), "csv")}});
  EXPECT_EQ(result.at("rowsImported"), 1) << result;
  EXPECT_EQ(rows("SELECT id, name, code FROM " + db_ + ".items").dump(), R"([[7,"seven","x"]])");
}

// A JSON column is known by its check in the connection's own database too: a JSON string goes in
// as its document.
TEST_F(MyImportTest, AJsonColumnOfTheConnectionsOwnDatabaseTakesDocuments) {
  execute(id_, "CREATE TABLE " + db_ + ".docs (id INT PRIMARY KEY, v JSON)");
  Json form = mariadb_form(db_ + "_own");
  form["config"]["database"] = db_;
  const std::string own = connect(form);
  const Json result =
      ok("imports_from_json",
         {{"config",
           config(own, "docs", file("d.json", R"([{"id":1,"v":"s"},{"id":2,"v":{"a":[1,2]}}])"), "json")}});
  EXPECT_EQ(result.at("success"), true) << result;
  // JSON_TYPE shows that "s" was stored as a JSON string and not as bare text. JSON_VALUE answers
  // only scalars, hence null for the object.
  EXPECT_EQ(rows("SELECT id, JSON_TYPE(v), JSON_VALUE(v, '$') FROM " + db_ + ".docs ORDER BY id").dump(),
            R"([[1,"STRING","s"],[2,"OBJECT",null]])");
}

TEST_F(MyImportTest, UnsignedIntegersGoInToTheTopOfTheirRange) {
  execute(id_, "CREATE TABLE " + db_ + ".u (id INT PRIMARY KEY, n BIGINT UNSIGNED, s BIGINT)");
  // Row 1 holds 2^64 - 1 and the lowest signed value. Row 2 holds 2^63, one more than a signed
  // integer can take, so the unsigned column cannot go through a signed type. Row 3 checks that a
  // plus sign is accepted.
  Json c = config(id_, "u",
                  file("u.csv",
                       "id,n,s\n1,18446744073709551615,-9223372036854775808\n2,9223372036854775808,"
                       "9223372036854775807\n3,+0,-1\n"),
                  "csv");
  c["database"] = db_;
  const Json result = ok("imports_from_csv", {{"config", c}});
  EXPECT_EQ(result.at("rowsImported"), 3) << result;
  EXPECT_EQ(
      rows("SELECT CAST(n AS CHAR), CAST(s AS CHAR) FROM " + db_ + ".u ORDER BY id").dump(),
      R"([["18446744073709551615","-9223372036854775808"],["9223372036854775808","9223372036854775807"],)"
      R"(["0","-1"]])");
}

TEST_F(MyImportTest, AFailingThirdStatementNamesTheImplicitCommits) {
  // CREATE TABLE commits implicitly in MariaDB, so the first INSERT stays although the third
  // statement fails and the transaction rolls back. The message has to mention this.
  const Json result =
      ok("imports_from_sql", sql_args("INSERT INTO items VALUES (1, 'a', NULL);\nCREATE TABLE more (x "
                                      "INT);\nINSERT INTO nowhere VALUES (1);\n",
                                      db_));
  EXPECT_EQ(result.at("success"), false) << result;
  ASSERT_EQ(result.at("errors").size(), 1u);
  // For a script, "row" is the number of the statement, counted from 1.
  EXPECT_EQ(result.at("errors")[0].at("row"), 3);
  const std::string text = result.at("errors")[0].at("error");
  EXPECT_EQ(
      text.rfind("Atomic import failed at statement 3 - the transaction rolled back, but the engine may have "
                 "committed earlier DDL / LOCK TABLES implicitly - review the target: [",
                 0),
      0u)
      << text;
}

TEST_F(MyImportTest, TheTargetDatabaseIsSelectedWithItsBacktickDoubled) {
  const std::string odd = db_ + "`b";
  // Within backticks a backtick is written twice, so this creates the database whose name is in
  // `odd`.
  execute(id_, "CREATE DATABASE `" + db_ + "``b`");
  dropped_.push_back("`" + db_ + "``b`");
  const Json result =
      ok("imports_from_sql", sql_args("CREATE TABLE t (x INT);\nINSERT INTO t VALUES (1), (2);", odd));
  EXPECT_EQ(result.at("success"), true) << result;
  // Only the two inserted rows count; CREATE TABLE adds none.
  EXPECT_EQ(result.at("rowsImported"), 2);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM `" + db_ + "``b`.t").dump(), "[[2]]");
  // The connection's own database is the one it had before.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rows("SELECT DATABASE()").dump(), "[[\"qm\"]]");

  const Json missing = ok("imports_from_sql", sql_args("CREATE TABLE t (x INT);", db_ + "`missing"));
  ASSERT_EQ(missing.at("errors").size(), 1u);
  // Row 0 stands for a failure before the first statement.
  EXPECT_EQ(missing.at("errors")[0].at("row"), 0);
  const std::string text = missing.at("errors")[0].at("error");
  EXPECT_EQ(text.rfind("Atomic import failed during setup (selecting the target database/schema) - nothing "
                       "imported: [",
                       0),
            0u)
      << text;
  // The server's message repeats the name with a single backtick, so it was escaped once and read
  // back correctly.
  EXPECT_NE(text.find("Unknown database '" + db_ + "`missing'"), std::string::npos) << text;
}

TEST_F(MyImportTest, SessionModesThatChangeQuotingAreRefused) {
  // ANSI is a combined mode that includes ANSI_QUOTES, which the message names. Under it double
  // quotes enclose identifiers instead of strings, so the places where the script was split could
  // be wrong. The command itself fails here, unlike a failing statement, which is reported inside
  // a result.
  const Json error = fail("imports_from_sql", sql_args("SET SESSION sql_mode = 'TRADITIONAL,ANSI';", db_));
  EXPECT_EQ(
      error.at("message"),
      "session mode 'ANSI_QUOTES' changes SQL string lexing and cannot be honored in a SQL Dump import - the "
      "file was already split under the default mode; re-export or import it with a matching client");
}

}  // namespace
}  // namespace quillmere::testing
