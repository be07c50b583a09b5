/*
 * Tests how database backup and restore drive the MySQL and MariaDB command-line tools. One
 * fixture puts a stub in place of mysql and mysqldump and checks the exact arguments, the
 * password's route and which restore files are refused before a process starts. The other works on
 * a live MariaDB server: it creates a database per test, dumps it, restores it and compares what
 * queries return. Both fixtures share a pattern: a temporary home directory holds the inputs and a
 * tool log, QM_TOOL_LOG names that log to the child processes, and tests read it back to see what
 * ran. URL parsing and TLS arguments are checked without any tool.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>

#include "backup_restore/sqlite_files.h"
#include "backup_restore/tool_log.h"
#include "domain/connections/connection_config.h"
#include "providers/backup_restore/clients/mysql.h"
#include "providers/backup_restore/utils/cli_manager.h"
#include "providers/backup_restore/utils/process_runner.h"
#include "support/expect_app_error.h"
#include "support/scoped_env.h"
#include "support/sql/quoting.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;

// Compares whole elements, so looking for "--ssl" would not be satisfied by
// "--ssl-verify-server-cert".
bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

TEST(MysqlUrl, Parts) {
  // The last "@" ends the credentials and percent escapes are decoded: "u%40x" gives "u@x", and
  // "p%40ss@w" keeps its literal "@" to give "p@ss@w".
  auto full = parse_mysql_url("mysql://u%40x:p%40ss@w@h:3307/db");
  EXPECT_EQ(full.user, "u@x");
  EXPECT_EQ(full.password, "p@ss@w");
  EXPECT_EQ(full.host, "h");
  EXPECT_EQ(full.port, 3307);
  EXPECT_EQ(full.database, "db");
  auto bare = parse_mysql_url("mariadb://h/db");
  EXPECT_EQ(bare.port, 3306);
  EXPECT_EQ(bare.user, "");
  EXPECT_EQ(bare.password, "");
  // A port that is not a number falls back to the default 3306 instead of failing, while a leading
  // plus sign is accepted. Neither of these inputs has a scheme, and the second has no path
  // either.
  EXPECT_EQ(parse_mysql_url("h:x/db").port, 3306);
  EXPECT_EQ(parse_mysql_url("h:+3310").port, 3310);
}

// The MySQL flavour's arguments, read by a stub: MariaDB's tools refuse some of them.
class MysqlFlavourStub : public ::testing::Test {
 protected:
  // Members are initialised before this body runs, so the tool manager already exists when the
  // stubs are linked into the tools directory under its root. The connection sets no port, which
  // is why the tests expect the default 3306 in the arguments.
  MysqlFlavourStub() {
    testing::link_tool_peer(home_.path() / "tools", "mysqldump", "mysql_stub.sh");
    testing::link_tool_peer(home_.path() / "tools", "mysql", "mysql_stub.sh");
    connection_.host = "db.example";
    connection_.auth = AuthConfig{.username = "app", .password = "s3cret"};
    connection_.database = "shop";
    connection_.ssl = SslConfig{.mode = SslMode::Require, .ca_cert = "/certs/ca.pem"};
  }
  // Declaration order matters here: the log path and the tool manager are built from the temporary
  // directory, the environment variable from the log path, and the engine from the manager.
  // Destruction runs in reverse, so the directory outlives everything that points into it.
  testing::TempDir home_;
  fs::path log_ = home_.path() / "stub.log";
  testing::ScopedEnv log_env_{"QM_TOOL_LOG", log_.string()};
  std::shared_ptr<CliToolManager> tools_ = std::make_shared<CliToolManager>(home_.path());
  // The flag picks the tool flavour: false gives mysql and mysqldump with their arguments, and
  // true, in the live fixture, gives the MariaDB tools.
  MysqlBackupEngine engine_{tools_, false};
  ConnectionConfig connection_;
  CancelFlag cancel_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(MysqlFlavourStub, DumpArgumentsInOrder) {
  const std::string out = (home_.path() / "out.sql").string();
  // No database is named here, so the connection's "shop" is the one dumped. The item "-orders"
  // begins with a hyphen to show that table names land after "--", where the tool cannot take them
  // for options.
  BackupConfig config{.output_path = out, .selected_items = {"-orders", "items"}};
  auto result = engine_.backup(config, "", connection_, nullptr, cancel_);
  EXPECT_TRUE(result.success);
  auto runs = testing::read_tool_log(log_);
  // The size query has to come first, because its answer is needed before the dump can report
  // progress. The count must be fatal on mismatch, since the lines below index both entries.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].tool, "mysql");  // the table-size query
  EXPECT_TRUE(runs[0].password_set);
  EXPECT_EQ(runs[1].tool, "mysqldump");
  EXPECT_TRUE(runs[1].password_set);
  EXPECT_EQ(runs[1].args, (std::vector<std::string>{
                              "--host=db.example", "--port=3306", "--protocol=TCP", "--ssl-mode=REQUIRED",
                              "--ssl-ca=/certs/ca.pem", "--user=app", "--single-transaction", "--routines",
                              "--triggers", "--column-statistics=0", "--verbose", "--result-file=" + out,
                              "--", "shop", "-orders", "items"}));
  // Command-line arguments can show up in process listings, so the password may travel only
  // through the environment, for the size query as well as for the dump.
  for (const auto& run : runs) {
    for (const auto& arg : run.args) EXPECT_EQ(arg.find("s3cret"), std::string::npos);
  }
}

TEST_F(MysqlFlavourStub, RestoreStreamsTheFileAfterTheOptions) {
  auto input = home_.write_file("in.sql", "SELECT 1;\n");
  // The database in the restore config takes precedence over the connection's "shop": "-target" is
  // the last argument expected below.
  RestoreConfig config{.input_path = input.string(), .database = "-target"};
  auto result = engine_.restore(config, "", connection_, nullptr, cancel_);
  EXPECT_EQ(result.warning,
            "Restore is not transactional: on failure the target database may be left partially modified.");
  auto runs = testing::read_tool_log(log_);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"--host=db.example", "--port=3306", "--protocol=TCP",
                                                    "--ssl-mode=REQUIRED", "--ssl-ca=/certs/ca.pem",
                                                    "--user=app", "--binary-mode", "--", "-target"}));
}

// A file holding a client command is refused before the client starts, naming the line; what the
// dump tools write (their delimiters, executable comments, "use", MariaDB's sandbox line) and
// commands' look-alikes inside strings and comments pass.
TEST_F(MysqlFlavourStub, RestoreRefusesClientCommandsBeforeRunning) {
  const std::pair<std::string, std::string> refused[] = {
      {"SELECT 1;\nsystem touch /tmp/x\n", "2: the client command \"system\""},
      {"SELECT 1;\n  SYSTEM touch /tmp/x;\n", "2: the client command \"SYSTEM\""},
      {"SELECT 1; \\! touch /tmp/x\n", "1: the client command \"\\!\""},
      {"SELECT 'a\\'b'; \\. /etc/passwd\n", "1: the client command \"\\.\""},
      {"-- note\nsource /etc/passwd\n", "2: the client command \"source\""},
      {"tee /tmp/log\n", "1: the client command \"tee\""},
      {"DELIMITER //\nSELECT 1//\r\npager cat\n", "3: the client command \"pager\""},
      {"\\d $$\nSELECT 1$$\nquit\n", "3: the client command \"quit\""},
      {"/*!50000 \\! touch /tmp/x */;\n", "1: the client command \"\\!\""},
      {"/*M!100000 \\T /tmp/x */;\n", "1: the client command \"\\T\""},
      {"/* a\ncomment */ SELECT 1;\nedit\n", "3: the client command \"edit\""},
      // A whole statement that is a command runs as one at its delimiter.
      {"SELECT 1;\nstatus;\n", "2: the client command \"status\""},
      {"DELIMITER ;;\nSELECT 1;;\nsource /etc/passwd;;\n", "3: the client command \"source\""},
      // Under NO_BACKSLASH_ESCAPES a backslash ends nothing: the string closes, and what follows runs.
      {"SET sql_mode = 'ANSI,NO_BACKSLASH_ESCAPES';\nSELECT 'C:\\'; \\! touch /tmp/x\n",
       "2: the client command \"\\!\""},
  };
  int index = 0;
  for (const auto& [text, expected] : refused) {
    SCOPED_TRACE(text);
    // Each case gets its own file name, and the expected message includes that path, so an error
    // left over from another case could not match.
    auto input = home_.write_file("refused" + std::to_string(index++) + ".sql", text);
    try {
      engine_.restore(RestoreConfig{.input_path = input.string(), .database = "shop"}, "", connection_,
                      nullptr, cancel_);
      // This is a non-fatal failure, so a case that is wrongly accepted is recorded and the
      // remaining cases still run.
      ADD_FAILURE() << "expected BACKUP_002";
    } catch (const AppError& error) {
      EXPECT_TRUE(error.is(AppErrorKind::BACKUP_002));
      EXPECT_EQ(error.message(), input.string() + ", line " + expected +
                                     " is not allowed in a restore; the file may hold SQL only");
    }
  }
  // One check covers every refused text: had any of them started the client, the stub would have
  // logged it. It has to stand before the accepted texts, which do add runs to the same log.
  EXPECT_TRUE(testing::read_tool_log(log_).empty());

  // The last text depends on following sql_mode through executable comments. With
  // NO_BACKSLASH_ESCAPES set, 'C:\' is a complete string. Once the saved mode is back, the
  // backslash in 'it\'s \! fine' escapes the quote again, so "\!" stays inside the string. If the
  // scan kept the earlier mode, that string would close after "it\" and "\!" would look like a
  // command.
  const std::string passes[] = {
      "/*M!999999\\- enable the sandbox mode */ \n-- MariaDB dump\n/*!40101 SET NAMES utf8mb4 */;\nUSE "
      "`shop`;\n",
      "INSERT INTO t VALUES ('line\\nbreak', 'it\\'s \\! here', \"\\\\T\", NULL, \\N);\n",
      "CREATE TABLE `a\\!b` (\n  status INT,\n  source TEXT\n);\n",
      "-- system touch /tmp/x\n# \\! touch\n/* pager cat\n\\! */ SELECT 1;\n",
      "DELIMITER ;;\nCREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW BEGIN\n  SET NEW.a = 1;\n"
      "  SET NEW.b = 'x;';\nEND ;;\nDELIMITER ;\n",
      // Inside a DELIMITER body a ";" ends nothing: a label named like a command is SQL.
      "DELIMITER ;;\nCREATE PROCEDURE p()\nBEGIN\n  status: LOOP\n    LEAVE status;\n  END LOOP status;\n"
      "  source: BEGIN\n  END source;\nEND ;;\nDELIMITER ;\n",
      // A word the client does not take for a command: more words after one that takes none.
      "status of the order\n;\n",
      "SELECT 'a\\'; \\! not a command';\n",
      // The mode a dump sets for a routine and then puts back, as it writes them.
      "/*!50003 SET @saved_sql_mode = @@sql_mode */ ;\n/*!50003 SET sql_mode = 'NO_BACKSLASH_ESCAPES' */ ;\n"
      "SELECT 'C:\\';\n/*!50003 SET sql_mode = @saved_sql_mode */ ;\nSELECT 'it\\'s \\! fine';\n",
  };
  for (const auto& text : passes) {
    SCOPED_TRACE(text);
    auto input = home_.write_file("passes.sql", text);
    EXPECT_NO_THROW(engine_.restore(RestoreConfig{.input_path = input.string(), .database = "shop"}, "",
                                    connection_, nullptr, cancel_));
  }
  // The log was empty before this loop, so the count shows that the accepted texts really reached
  // the client and were not just quietly skipped.
  EXPECT_EQ(testing::read_tool_log(log_).size(), std::size(passes));
}

TEST_F(MysqlFlavourStub, ConnectionStringAloneIsRefusedBeforeAnyTool) {
  // Only the raw string is set and host stays empty, although the string itself names one. The
  // engine has to reject this up front instead of parsing it or falling back to a default host.
  ConnectionConfig only_string;
  only_string.connection_string = "mysql://u:p@h/db";
  testing::expect_app_error(
      [&] { engine_.backup(BackupConfig{.output_path = "x"}, "", only_string, nullptr, cancel_); },
      AppErrorKind::BACKUP_001,
      "MySQL backup requires a structured host/port; a raw connection_string is not supported");
  EXPECT_TRUE(testing::read_tool_log(log_).empty());
}

TEST(MariadbTlsArguments, FollowTheMariadbClient) {
  ConnectionConfig connection;
  connection.host = "h";
  // Disabling TLS needs an explicit "--skip-ssl", since leaving the option out would hand the
  // choice to the client's defaults. Verification takes both "--ssl" and the certificate check,
  // with the CA path last. None of the cases uses the "--ssl-mode" option that the MySQL flavour
  // passes.
  const std::pair<SslMode, std::vector<std::string>> cases[] = {
      {SslMode::Disable, {"--skip-ssl"}},
      {SslMode::Require, {"--ssl"}},
      {SslMode::VerifyFull, {"--ssl", "--ssl-verify-server-cert", "--ssl-ca=/ca"}},
  };
  for (const auto& [mode, expected] : cases) {
    // Replacing the whole TLS config on each pass keeps a CA path from one case out of the next.
    connection.ssl = SslConfig{.mode = mode};
    if (mode == SslMode::VerifyFull) connection.ssl->ca_cert = "/ca";
    EXPECT_EQ(mysql_connection_params(connection, std::nullopt, true).tls_args, expected);
  }
}

// Against the local MariaDB 10.11 with Debian's tools, over TLS with the test CA.
class MariadbEngine : public ::testing::Test {
 protected:
  // Both server variables are required before anything is created, and the database names are
  // assigned only after that. Names that are still empty therefore tell TearDown that there is
  // nothing to drop.
  void SetUp() override {
    std::string url;
    QM_REQUIRE_TEST_SERVER(url, "QM_TEST_MYSQL_URL");
    std::string ca;
    QM_REQUIRE_TEST_SERVER(ca, "QM_TEST_MYSQL_CA");
    url_ = url;
    auto parts = parse_mysql_url(url);
    connection_.host = parts.host;
    connection_.port = parts.port;
    connection_.auth = AuthConfig{.username = parts.user, .password = parts.password};
    connection_.ssl = SslConfig{.mode = SslMode::VerifyFull, .ca_cert = ca};
    password_ = parts.password;
    // A leading "-" shows that names after "--" are never options.
    source_ = "-qm_bk_" + std::to_string(::getpid()) + "_src";
    // The process id keeps test processes that share one server on separate databases.
    target_ = "qm_bk_" + std::to_string(::getpid()) + "_dst";
    // Only mariadb-dump is swapped for the logging wrapper, so the log records dumps and not
    // client runs. The round trip counts on this when it expects exactly one entry.
    tools_->set_custom_tool_path(
        "mariadb", "mariadb-dump",
        testing::link_tool_peer(home_.path() / "wrap", "mariadb-dump", "tool_log.sh").string());
    // The database does not exist yet, so this statement runs without one selected; the next call
    // can then connect to it by name.
    sql("CREATE DATABASE " + quote_identifier(SqlStyle::MySql, source_));
    // The doubled backtick makes a table whose name contains a backtick, and the doubled quote
    // stores the value b'c. Both must survive dump and restore, and the two tables are the total
    // that the backup's progress reports.
    sql("CREATE TABLE items (id INT PRIMARY KEY, name TEXT); INSERT INTO items VALUES (1, 'a'), (2, 'b''c');"
        "CREATE TABLE `odd``name` (v INT); INSERT INTO `odd``name` VALUES (7);",
        source_);
  }
  // GoogleTest calls this even when SetUp stops early or the test fails. IF EXISTS is needed
  // because many tests do not create the target.
  void TearDown() override {
    for (const auto& name : {source_, target_}) {
      if (!name.empty()) sql("DROP DATABASE IF EXISTS " + quote_identifier(SqlStyle::MySql, name));
    }
  }
  // Runs SQL through the mariadb client directly, apart from the engine under test, so the checks
  // do not depend on the code they check. Batch output without column names gives bare rows that
  // tests can compare exactly. A non-zero exit marks the test as failed but still returns whatever
  // was printed. SetUp must have filled in host, port and user first, as they are dereferenced
  // here.
  std::string sql(const std::string& statement, const std::string& database = "") {
    auto output = run_tool_process(
        ToolCommand{.program = "mariadb",
                    .args = {"--host=" + *connection_.host, "--port=" + std::to_string(*connection_.port),
                             "--protocol=TCP", "--user=" + *connection_.auth->username, "--batch",
                             "--skip-column-names", "-e", statement, "--", database},
                    .env = {{"MYSQL_PWD", password_}}});
    EXPECT_EQ(output.exit_code, 0) << output.stderr_text;
    return output.stdout_text;
  }

  testing::TempDir home_;
  fs::path log_ = home_.path() / "tools.log";
  testing::ScopedEnv log_env_{"QM_TOOL_LOG", log_.string()};
  std::shared_ptr<CliToolManager> tools_ = std::make_shared<CliToolManager>(home_.path());
  MysqlBackupEngine engine_{tools_, true};
  ConnectionConfig connection_;
  std::string url_;
  std::string password_;
  std::string source_;
  std::string target_;
  CancelFlag cancel_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(MariadbEngine, RoundTripOverVerifiedTls) {
  const fs::path dump = home_.path() / "dump.sql";
  std::vector<BackupProgress> records;
  auto result = engine_.backup(
      BackupConfig{.database = source_, .output_path = dump.string()}, "", connection_,
      [&](const BackupProgress& record) { records.push_back(record); }, cancel_);
  EXPECT_TRUE(result.success);
  EXPECT_EQ(records.front().current_object, "Starting mariadb-dump...");
  EXPECT_EQ(records.front().objects_total, 2u);
  EXPECT_EQ(records.back().current_object, "Backup completed");
  // The first and last records are left out, and in between the percentage must stay under 100, so
  // that a full bar appears only once the backup is complete. Writing i + 1 < size avoids the
  // wrap-around that size - 1 would give on an empty list.
  for (std::size_t i = 1; i + 1 < records.size(); ++i) EXPECT_LT(records[i].percent, 100.0f);
  auto runs = testing::read_tool_log(log_);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_FALSE(contains(runs[0].args, "--column-statistics=0"));
  EXPECT_TRUE(contains(runs[0].args, "--ssl-verify-server-cert"));
  EXPECT_TRUE(contains(runs[0].env_names, "MYSQL_PWD"));
  // The server URL has to carry a password for this check, since searching for an empty string
  // finds it at position 0 in every argument.
  for (const auto& arg : runs[0].args) EXPECT_EQ(arg.find(password_), std::string::npos);

  // Restored from the gzip form, which is inflated on its way to the client.
  const fs::path gz = home_.path() / "dump.sql.gz";
  {
    // gzclose writes out the buffered data and the gzip trailer, so it must come before the
    // restore opens the file.
    gzFile out = gzopen(gz.c_str(), "wb");
    const std::string text = testing::read_whole_file(dump);
    gzwrite(out, text.data(), static_cast<unsigned>(text.size()));
    gzclose(out);
  }
  // The target is created first, because the client is given its name as the database to connect
  // to.
  engine_.create_database(url_, target_);
  // Clearing the list makes the last record below belong to the restore and not to the earlier
  // backup.
  records.clear();
  auto restored = engine_.restore(
      RestoreConfig{.input_path = gz.string(), .database = target_}, "", connection_,
      [&](const BackupProgress& record) { records.push_back(record); }, cancel_);
  EXPECT_EQ(restored.warning,
            "Restore is not transactional: on failure the target database may be left partially modified.");
  EXPECT_EQ(records.back().percent, 100.0f);
  EXPECT_EQ(sql("SELECT group_concat(name ORDER BY id) FROM items; SELECT v FROM `odd``name`", target_),
            "a,b'c\n7\n");
}

// The program restores its own backup of routines whose labels are named like client commands,
// one of them made under NO_BACKSLASH_ESCAPES with a string ending in a backslash.
TEST_F(MariadbEngine, RoutinesWithCommandLikeLabelsRoundTrip) {
  // "status: LOOP" is placed at the very start of a line, where the client would look for a
  // command. The loop leaves once n passes 2, so n counts 1, 2, 3 and the call returns 3.
  sql("DELIMITER //\nCREATE PROCEDURE looped()\nBEGIN\n  DECLARE n INT DEFAULT 0;\nstatus: LOOP\n"
      "  SET n = n + 1;\n  IF n > 2 THEN LEAVE status; END IF;\nEND LOOP status;\nSELECT n;\nEND //\n",
      source_);
  // In this mode the backslash is an ordinary character, so the SQL text 'C:\' is a closed string
  // of three characters. The server keeps the mode with the function, and the dump has to set it
  // again around the definition for the text to read the same way.
  sql("SET sql_mode = 'NO_BACKSLASH_ESCAPES'; CREATE FUNCTION folder() RETURNS TEXT DETERMINISTIC "
      "RETURN 'C:\\'",
      source_);
  const fs::path dump = home_.path() / "routines.sql";
  auto result = engine_.backup(BackupConfig{.database = source_,
                                            .output_path = dump.string(),
                                            .mysql = MysqlBackupOptions{.include_routines = true}},
                               "", connection_, nullptr, cancel_);
  ASSERT_TRUE(result.success);
  engine_.create_database(url_, target_);
  engine_.restore(RestoreConfig{.input_path = dump.string(), .database = target_}, "", connection_, nullptr,
                  cancel_);
  EXPECT_EQ(sql("CALL looped()", target_), "3\n");
  EXPECT_EQ(sql("SELECT folder()", target_), "C:\\\\\n");  // --batch writes a backslash as two
}

TEST_F(MariadbEngine, ListingKeepsMysqlAndSys) {
  auto names = engine_.list_databases(url_, connection_);
  EXPECT_TRUE(contains(names, "mysql"));
  EXPECT_TRUE(contains(names, source_));
  EXPECT_FALSE(contains(names, "information_schema"));
  EXPECT_FALSE(contains(names, "performance_schema"));
  // The sys schema is expected exactly when the server itself reports one, so the test holds on
  // servers with and without it.
  EXPECT_EQ(contains(names, "sys"), !sql("SHOW DATABASES LIKE 'sys'").empty());
}

// The file's name never reaches the client, so no part of it can be read as a client command.
TEST_F(MariadbEngine, InputNameIsNeverAClientCommand) {
  const fs::path marker = home_.path() / "pwned";
  // The name carries a line break followed by a system command. If it were pasted into a client
  // command such as "source", the second line would run and create the marker.
  auto input = home_.write_file("x.sql\nsystem touch " + marker.string(), "CREATE TABLE t (a INT);\n");
  engine_.restore(RestoreConfig{.input_path = input.string(), .database = source_}, "", connection_, nullptr,
                  cancel_);
  EXPECT_FALSE(fs::exists(marker));
  // Finding the table proves the restore really ran, so the missing marker is not just the result
  // of an early failure.
  EXPECT_EQ(sql("SHOW TABLES LIKE 't'", source_), "t\n");
}

// The file is data: a client command in it fails the restore and none runs.
TEST_F(MariadbEngine, RestoreRunsNoClientCommand) {
  const fs::path marker = home_.path() / "pwned";
  const std::string touch = "touch " + marker.string();
  // Three positions are tried: a command word on its own line, "\!" at the start of a line, and
  // "\!" after a finished statement on the same line.
  const std::string cases[] = {"SELECT 1;\nsystem " + touch + "\n", "SELECT 1;\n\\! " + touch + "\n",
                               "SELECT 1; \\! " + touch + "\n"};
  int index = 0;
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    auto input = home_.write_file("attack" + std::to_string(index++) + ".sql", text);
    try {
      engine_.restore(RestoreConfig{.input_path = input.string(), .database = source_}, "", connection_,
                      nullptr, cancel_);
      ADD_FAILURE() << "expected BACKUP_002";
    } catch (const AppError& error) {
      EXPECT_TRUE(error.is(AppErrorKind::BACKUP_002));
      EXPECT_NE(error.message().find("is not allowed in a restore"), std::string::npos) << error.message();
    }
    EXPECT_FALSE(fs::exists(marker));
  }
}

// A damaged gzip file fails the restore naming the file, rather than restoring what came before.
TEST_F(MariadbEngine, DamagedGzipFailsTheRestore) {
  std::string text = "CREATE TABLE g (a INT);\n";
  // The many statements give the truncated case plenty of valid SQL ahead of the point where the
  // data breaks off.
  for (int i = 0; i < 2000; ++i) text += "INSERT INTO g VALUES (" + std::to_string(i) + ");\n";
  const fs::path whole = home_.path() / "whole.sql.gz";
  {
    gzFile out = gzopen(whole.c_str(), "wb");
    gzwrite(out, text.data(), static_cast<unsigned>(text.size()));
    gzclose(out);
  }
  const std::string bytes = testing::read_whole_file(whole);
  // The cases break at different points. Half the file ends in the middle of the compressed data.
  // Dropping 4 bytes cuts into the 8-byte gzip trailer, so all the SQL inflates and only the
  // closing check can notice. The third keeps the 10-byte header, so the file is still recognised
  // as gzip, but what follows is not valid compressed data.
  const std::pair<const char*, std::string> cases[] = {
      {"truncated.sql.gz", bytes.substr(0, bytes.size() / 2)},
      {"no_trailer.sql.gz", bytes.substr(0, bytes.size() - 4)},
      {"garbage.sql.gz", bytes.substr(0, 10) + std::string(200, '\x7f')},
  };
  for (const auto& [name, content] : cases) {
    SCOPED_TRACE(name);
    auto input = home_.write_file(name, content);
    try {
      engine_.restore(RestoreConfig{.input_path = input.string(), .database = source_}, "", connection_,
                      nullptr, cancel_);
      ADD_FAILURE() << "expected BACKUP_002";
    } catch (const AppError& error) {
      EXPECT_TRUE(error.is(AppErrorKind::BACKUP_002));
      EXPECT_TRUE(error.message().starts_with("Failed to read restore file: " + input.string() + ": "))
          << error.message();
    }
  }
}

TEST_F(MariadbEngine, FailedRestoreReportsTheClient) {
  // The first statement succeeds and the second makes the client stop with exit code 1. The error
  // kind is the same as for a refused or unreadable file, so the message's beginning is what shows
  // that the client itself failed.
  auto input = home_.write_file("bad.sql", "CREATE TABLE u (a INT);\nSELECT * FROM missing_table;\n");
  try {
    engine_.restore(RestoreConfig{.input_path = input.string(), .database = source_}, "", connection_,
                    nullptr, cancel_);
    FAIL() << "expected BACKUP_002";
  } catch (const AppError& error) {
    EXPECT_TRUE(error.is(AppErrorKind::BACKUP_002));
    EXPECT_TRUE(error.message().starts_with("mariadb restore failed (exit code 1): ")) << error.message();
  }
}

}  // namespace
}  // namespace quillmere
