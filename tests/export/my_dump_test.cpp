/*
 * Checks SQL exports by their text and by running them: tables are filled, exported through the
 * app's commands, and the file is fed to the command-line client so that the restored rows can be
 * compared with the source. SetUp splits the server address into server_, opens connection id_ and
 * creates database db_. That connection opens on the server's default database, so the statements
 * sent through it spell out db_ in their table names. replay uses the same server_ fields and so
 * needs SetUp to have run, and TearDown drops db_ through id_.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <regex>

#include "export_app.h"
#include "export_test_util.h"
#include "support/test_servers.h"

namespace quillmere::testing {
namespace {

struct MyServer {
  std::string user, password, host, port, database, ca;
};

// The database dump against the local MariaDB server, each test in a database of its own, its
// dump replayed by the server's own command-line client.
class MyDumpTest : public ExportApp {
 protected:
  void SetUp() override {
    std::string url;
    QM_REQUIRE_TEST_SERVER(url, "QM_TEST_MYSQL_URL");
    QM_REQUIRE_TEST_SERVER(server_.ca, "QM_TEST_MYSQL_CA");
    std::smatch parts;
    // The password may be empty, the port must be digits, and anything from a question mark on is
    // matched but not kept. After the scheme, u:p@h:3306/d?x=1 gives u, p, h, 3306 and d.
    const std::regex shape(R"(mysql://([^:@/]+):([^@/]*)@([^:/]+):(\d+)/([^?]+).*)");
    ASSERT_TRUE(std::regex_match(url, parts, shape)) << url;
    // The assignment replaces the whole struct, so the ca read just above is handed back in; left
    // out, it would end up empty.
    server_ = {parts[1], parts[2], parts[3], parts[4], parts[5], server_.ca};
    static int counter = 0;
    // The process id keeps apart test processes that share the server, and the counter keeps apart
    // the tests of one process.
    db_ = "qm_dump_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    id_ = connect(
        {{"name", db_},
         {"type", "mariadb"},
         {"config",
          {{"type", "mariadb"},
           {"host", server_.host},
           {"port", std::stoi(server_.port)},
           {"database", server_.database},
           {"ssl", {{"mode", "verify-full"}, {"caCert", server_.ca}}},
           {"auth", {{"type", "password"}, {"username", server_.user}, {"password", server_.password}}}}}});
    execute(id_, "CREATE DATABASE " + db_);
  }
  void TearDown() override {
    // GoogleTest also calls TearDown after a SetUp that stopped early; id_ is then still empty and
    // there is no connection to drop through.
    if (!id_.empty()) execute(id_, "DROP DATABASE IF EXISTS " + db_);
  }

  // Runs the dump through `mariadb` in `database` (the server's default one when empty), as a
  // user restores it; answers its exit status.
  int replay(const std::string& dump, const std::string& database = "") const {
    const pid_t child = fork();
    if (child == 0) {
      const int in = open(dump.c_str(), O_RDONLY);
      // The child leaves with _exit, which skips the exit handlers and stream buffers it inherited
      // from the test process. The codes 126 (no dump to open) and 127 (client not started) reach
      // the caller as a nonzero status.
      if (in < 0) _exit(126);
      dup2(in, STDIN_FILENO);
      // The client takes a password only when it is joined to -p; as a separate argument it would
      // be read as a database name.
      const std::string password = "-p" + server_.password;
      const std::string ca = "--ssl-ca=" + server_.ca;
      execlp("mariadb", "mariadb", "-h", server_.host.c_str(), "-P", server_.port.c_str(), "-u",
             server_.user.c_str(), password.c_str(), ca.c_str(),
             database.empty() ? server_.database.c_str() : database.c_str(), static_cast<char*>(nullptr));
      // Reached only when execlp fails, since on success the client has replaced this process.
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A client killed by a signal has no exit status and gives -1, so a caller comparing with 0
    // sees a failure too.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  Json rows(const std::string& sql) { return execute(id_, sql).at("rows"); }

  MyServer server_;
  std::string db_, id_;
};

TEST_F(MyDumpTest, TheDumpReplaysEveryRowExactly) {
  execute(id_, "CREATE TABLE " + db_ + ".texts (id INT PRIMARY KEY, body TEXT CHARACTER SET utf8mb4)");
  execute(id_, "CREATE TABLE " + db_ + ".nums (n INT PRIMARY KEY)");
  execute(id_, "CREATE TABLE " + db_ + ".skipped (n INT)");
  // Backslashes pass through two readers: four in this source are two in the SQL and one in the
  // stored text, which is what the check on row 2 expects.
  execute(id_,
          "INSERT INTO " + db_ +
              ".texts VALUES (1, 'it''s'), (2, 'ends in \\\\'), (3, NULL), (4, 'tab\\tand\\nline'), (5, ''), "
              "(6, 'caf\u00e9 \u2615 \U0001F600')");
  // seq_1_to_1001 is a table of MariaDB's Sequence engine. 1001 rows are one more than the 1000
  // that a single INSERT of the dump holds, so a second INSERT has to follow.
  execute(id_, "INSERT INTO " + db_ + ".nums SELECT seq FROM seq_1_to_1001");
  const Json before_texts = rows("SELECT id, body FROM " + db_ + ".texts ORDER BY id");
  ASSERT_EQ(before_texts.size(), 6u);
  EXPECT_EQ(before_texts[1][1], "ends in \\");
  EXPECT_EQ(before_texts[5][1], "caf\u00e9 \u2615 \U0001F600");

  // The lists disagree on purpose: texts is both included and excluded and is still dumped, while
  // absent names no table and does not make the export fail.
  ok("exports_database", {{"connectionId", id_},
                          {"databaseName", db_},
                          {"options",
                           {{"filePath", path("dump.sql")},
                            {"includeTables", {"texts", "nums", "absent"}},
                            {"excludeTables", {"texts"}}}}});
  const std::string dump = read_file(path("dump.sql"));
  EXPECT_TRUE(dump.starts_with("-- Database dump for: " + db_ + "\n-- Generated at: "))
      << dump.substr(0, 200);
  // The inner find gives the end of line one, so this is the offset of the break that ends line
  // two, the generation time. The blank line after it makes the two breaks checked next.
  const std::size_t third = dump.find('\n', dump.find('\n') + 1);
  EXPECT_EQ(dump.substr(third, 2), "\n\n");
  EXPECT_TRUE(dump.substr(0, third).ends_with("+00:00"));
  EXPECT_NE(dump.find("-- Table: texts\n-- Schema for table: texts\nINSERT INTO `" + db_ +
                      "`.`texts` (`id`, `body`) VALUES\n(1, 'it''s'),\n(2, 'ends in \\\\'),"),
            std::string::npos)
      << dump.substr(0, 600);
  EXPECT_EQ(dump.find("skipped"), std::string::npos);
  const std::string nums_head = "INSERT INTO `" + db_ + "`.`nums` (`n`) VALUES\n";
  const std::size_t first = dump.find(nums_head);
  ASSERT_NE(first, std::string::npos);
  const std::size_t second = dump.find(nums_head, first + 1);
  ASSERT_NE(second, std::string::npos);
  // One break ends the INSERT line and 1000 end the rows 1 to 1000, which makes 1001 and leaves no
  // room for a blank line between the two statements.
  EXPECT_EQ(std::count(dump.begin() + first, dump.begin() + second, '\n'), 1001);
  EXPECT_TRUE(dump.substr(second + nums_head.size()).starts_with("(1001);\n\n-- Table: texts\n"));
  EXPECT_EQ(files(), (std::vector<std::string>{"dump.sql"}));

  // Only the rows go: this dump holds no CREATE TABLE, so the tables must stay, and rows left in
  // place would collide with the primary keys.
  execute(id_, "DELETE FROM " + db_ + ".texts");
  execute(id_, "DELETE FROM " + db_ + ".nums");
  // No database is passed, because the INSERT statements name db_ themselves.
  ASSERT_EQ(replay(path("dump.sql")), 0);
  EXPECT_EQ(rows("SELECT id, body FROM " + db_ + ".texts ORDER BY id"), before_texts);
  // 1 + 2 + ... + 1001 = 1001 * 1002 / 2 = 501501. The count arrives as a JSON number, the sum as
  // text.
  EXPECT_EQ(rows("SELECT COUNT(*), SUM(n) FROM " + db_ + ".nums").dump(), R"([[1001,"501501"]])");
}

TEST_F(MyDumpTest, OnlyCommentsWithoutDataAndNoDirectoriesMade) {
  execute(id_, "CREATE TABLE " + db_ + ".a (n INT)");
  execute(id_, "CREATE VIEW " + db_ + ".v AS SELECT n FROM " + db_ + ".a");
  // includeSchema is given as a string instead of a boolean; the command still succeeds and writes
  // no CREATE statement. The view gets a section like the table's.
  ok("exports_database",
     {{"connectionId", id_},
      {"databaseName", db_},
      {"options", {{"filePath", path("d.sql")}, {"includeData", false}, {"includeSchema", "no"}}}});
  const std::string dump = read_file(path("d.sql"));
  EXPECT_TRUE(
      dump.ends_with("\n\n-- Table: a\n-- Schema for table: a\n\n-- Table: v\n-- Schema for table: v\n\n"))
      << dump;

  const Json error =
      fail("exports_database",
           {{"connectionId", id_}, {"databaseName", db_}, {"options", {{"filePath", path("no/d.sql")}}}});
  EXPECT_EQ(error.value("code", ""), "EXPORT_001");
  EXPECT_EQ(error.value("message", ""), "Failed to create file: No such file or directory (os error 2)");
  // The listing shows that the failed export did not create the directory it lacked.
  EXPECT_EQ(files(), (std::vector<std::string>{"d.sql"}));
}

TEST_F(MyDumpTest, AQueryExportOfAwkwardCellsReplaysIntoAnEmptyCopy) {
  const std::string columns =
      " (id INT PRIMARY KEY, t TEXT CHARACTER SET utf8mb4, b VARBINARY(16), u BIGINT UNSIGNED, d "
      "DECIMAL(38,0), "
      "f DOUBLE)";
  execute(id_, "CREATE TABLE " + db_ + ".src" + columns);
  execute(id_, "CREATE TABLE " + db_ + ".dst" + columns);
  // The cells sit at the edges of their types: a text with CR, LF, quote, backslash and NUL, bytes
  // holding 00 and ff, the largest BIGINT UNSIGNED, 38 nines, a double near the maximum, empty
  // values next to NULLs, and an emoji given by its UTF-8 bytes.
  execute(
      id_,
      "INSERT INTO " + db_ +
          ".src VALUES (1, 'a\\r\\nb''\\\\\\0z', X'00ff275c', 18446744073709551615, "
          "99999999999999999999999999999999999999, 1.7976931348623157e308),"
          " (2, '', X'', 0, -1, -0.5), (3, NULL, NULL, NULL, NULL, NULL), (4, X'F09F9880', X'27', 1, 0, 0)");
  ok("exports_query", {{"connectionId", id_},
                       {"query", "SELECT * FROM " + db_ + ".src ORDER BY id"},
                       {"databaseName", db_},
                       {"format", "sql"},
                       {"options", {{"filePath", path("src.sql")}, {"sqlTableName", "dst"}}}});
  // The file names its target as plain dst, so the client has to start in db_ to find it.
  ASSERT_EQ(replay(path("src.sql"), db_), 0) << read_file(path("src.sql"));
  // <=> counts two NULLs as equal, where = would give NULL and lose row 3. The BINARY comparison
  // is there because a collation can take different bytes for the same text.
  const Json same =
      rows("SELECT count(*) FROM " + db_ + ".src s JOIN " + db_ +
           ".dst d ON d.id = s.id WHERE s.t <=> d.t AND BINARY s.t <=> BINARY d.t AND s.b <=> d.b AND "
           "s.u <=> d.u AND s.d <=> d.d AND s.f <=> d.f");
  EXPECT_EQ(same[0][0], 4) << read_file(path("src.sql"));
}

}  // namespace
}  // namespace quillmere::testing
