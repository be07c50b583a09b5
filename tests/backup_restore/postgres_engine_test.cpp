#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "backup_restore/tool_log.h"
#include "domain/connections/connection_config.h"
#include "providers/backup_restore/clients/postgres.h"
#include "providers/backup_restore/utils/cli_manager.h"
#include "providers/backup_restore/utils/command_builder.h"
#include "providers/backup_restore/utils/process_runner.h"
#include "support/expect_app_error.h"
#include "support/scoped_env.h"
#include "support/sql/quoting.h"
#include "support/sql/redact_secrets.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;

TEST(PgToolArguments, DatabaseIsAQuotedConnectionString) {
  PgConnectionParams params{.host = "h", .port = 5433, .user = "u", .database = "it's a\\b"};
  EXPECT_EQ(pg_connection_args(params),
            (std::vector<std::string>{"-h", "h", "-p", "5433", "-U", "u", "-d", "dbname='it\\'s a\\\\b'"}));
  params.user.clear();
  params.database.clear();
  EXPECT_EQ(pg_connection_args(params), (std::vector<std::string>{"-h", "h", "-p", "5433"}));
}

TEST(PgToolArguments, UrlPasswordGoesToTheEnvironmentOnly) {
  const std::string url = "postgresql://us%40er:p%40ss%3Aw%2Fd@db.example:5432/sales?sslmode=require";
  EXPECT_EQ(pg_env_from_url(url), (std::map<std::string, std::string>{{"PGPASSWORD", "p@ss:w/d"}}));
  const std::string conninfo = pg_conninfo_without_password(url, "postgres");
  EXPECT_EQ(conninfo, "user='us@er' host='db.example' port='5432' sslmode='require' dbname='postgres'");
  EXPECT_EQ(pg_env_from_url("host=h password=secret dbname=x"),
            (std::map<std::string, std::string>{{"PGPASSWORD", "secret"}}));
  EXPECT_EQ(pg_conninfo_without_password("host=h password=secret dbname=x", std::nullopt),
            "dbname='x' host='h'");
  EXPECT_TRUE(pg_env_from_url("postgresql://u@h/db").empty());
}

TEST(PgToolArguments, DetectsRestoreFormats) {
  testing::TempDir dir;
  auto archive = dir.write_file("x.gz", "PGDMP rest");
  auto other = dir.write_file("y.gz", "gzip?");
  EXPECT_EQ(pg_detect_restore_format("/n/x.backup"), "custom");
  EXPECT_EQ(pg_detect_restore_format("/n/x.dump"), "custom");
  EXPECT_EQ(pg_detect_restore_format("/n/x.sql"), "plain");
  EXPECT_EQ(pg_detect_restore_format("/n/x.tar"), "tar");
  EXPECT_EQ(pg_detect_restore_format(archive.string()), "custom");
  EXPECT_EQ(pg_detect_restore_format(other.string()), std::nullopt);
}

// Against the local PostgreSQL 15 with Debian's tools; pg_dump runs through the logging wrapper.
class PgEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string url;
    QM_REQUIRE_TEST_SERVER(url, "QM_TEST_PG_URL");
    std::string ca;
    QM_REQUIRE_TEST_SERVER(ca, "QM_TEST_PG_CA");
    auto parts = parse_mysql_url(url.substr(url.find("://") + 3));
    password_ = parts.password;
    connection_.host = parts.host;
    connection_.port = parts.port;
    connection_.auth = AuthConfig{.username = parts.user, .password = parts.password};
    connection_.ssl = SslConfig{.mode = SslMode::VerifyFull, .ca_cert = ca};
    admin_url_ = url;
    prefix_ = "qm_bk_" + std::to_string(::getpid()) + "_";
    tools_ = std::make_shared<CliToolManager>(home_.path());
    tools_->set_custom_tool_path(
        "postgresql", "pg_dump",
        testing::link_tool_peer(home_.path() / "wrap", "pg_dump", "tool_log.sh").string());
    log_ = home_.path() / "tools.log";
    psql("CREATE DATABASE " + db("src"));
    psql(
        "CREATE TABLE items (id serial PRIMARY KEY, name text); CREATE TABLE \"Odd \"\"Name\" (v int);"
        "INSERT INTO items (name) SELECT 'item ' || g FROM generate_series(1, 500) g;"
        "INSERT INTO \"Odd \"\"Name\" VALUES (1), (2);",
        db("src"));
  }
  void TearDown() override {
    for (const auto& name : created_) {
      psql("DROP DATABASE IF EXISTS " + quote_identifier(SqlStyle::Postgres, name) + " WITH (FORCE)");
    }
  }

  std::string db(const std::string& suffix) {
    std::string name = prefix_ + suffix;
    if (std::find(created_.begin(), created_.end(), name) == created_.end()) created_.push_back(name);
    return name;
  }
  std::string psql(const std::string& sql, const std::string& database = "postgres") {
    auto output = run_tool_process(ToolCommand{
        .program = "psql",
        .args = {"-X", "-tA", "-v", "ON_ERROR_STOP=1", "-c", sql, "-h", *connection_.host, "-p",
                 std::to_string(*connection_.port), "-U", *connection_.auth->username, "-d", database},
        .env = {{"PGPASSWORD", password_}}});
    EXPECT_EQ(output.exit_code, 0) << output.stderr_text;
    return output.stdout_text;
  }

  testing::TempDir home_;
  std::shared_ptr<CliToolManager> tools_;
  fs::path log_;
  testing::ScopedEnv log_env_{"QM_TOOL_LOG", (fs::temp_directory_path() / "unused").string()};
  ConnectionConfig connection_;
  std::string password_;
  std::string admin_url_;
  std::string prefix_;
  std::vector<std::string> created_;
  CancelFlag cancel_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(PgEngine, EachFormatRoundTripsWithProgressAndNoPasswordOnAnyCommandLine) {
  ::setenv("QM_TOOL_LOG", log_.c_str(), 1);
  PostgresBackupEngine engine(tools_);
  const std::pair<PgBackupFormat, const char*> formats[] = {{PgBackupFormat::Custom, "dump.backup"},
                                                            {PgBackupFormat::Plain, "dump.sql"},
                                                            {PgBackupFormat::Tar, "dump.tar"},
                                                            {PgBackupFormat::Directory, "dump_dir"}};
  for (const auto& [format, file] : formats) {
    std::vector<BackupProgress> records;
    BackupConfig config{.database = db("src"), .output_path = (home_.path() / file).string()};
    config.postgres = PgBackupOptions{.format = format, .parallel_jobs = 2};
    auto result = engine.backup(
        config, "", connection_, [&](const BackupProgress& record) { records.push_back(record); }, cancel_);
    ASSERT_TRUE(result.success);
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(records.front().current_object, "Starting pg_dump...");
    EXPECT_EQ(records.front().percent, 0.0f);
    EXPECT_EQ(records.front().objects_total, 2u);
    for (std::size_t i = 1; i + 1 < records.size(); ++i) EXPECT_LT(records[i].percent, 100.0f);
    EXPECT_EQ(records.back().current_object, "Backup completed");
    EXPECT_EQ(records.back().percent, 100.0f);
    EXPECT_EQ(records.back().status, BackupProgressStatus::Success);
    ASSERT_TRUE(result.cli_output.has_value());
    EXPECT_EQ(result.cli_output->find(password_), std::string::npos);
    EXPECT_EQ(redact_secrets(*result.cli_output).find(password_), std::string::npos);

    const std::string target = db(std::string("to_") + file);
    engine.create_database(admin_url_, target);
    RestoreConfig restore{.input_path = config.output_path, .database = target};
    records.clear();
    auto restored = engine.restore(
        restore, "", connection_, [&](const BackupProgress& record) { records.push_back(record); }, cancel_);
    EXPECT_TRUE(restored.success);
    EXPECT_EQ(records.back().current_object, "Restore completed");
    EXPECT_EQ(psql("SELECT count(*), max(name) FROM items; SELECT sum(v) FROM \"Odd \"\"Name\"", target),
              "500|item 99\n3\n");
  }
  auto runs = testing::read_tool_log(log_);
  ASSERT_EQ(runs.size(), 4u);
  for (const auto& run : runs) {
    EXPECT_EQ(run.tool, "pg_dump");
    for (const auto& arg : run.args) EXPECT_EQ(arg.find(password_), std::string::npos) << arg;
    EXPECT_NE(std::find(run.env_names.begin(), run.env_names.end(), "PGPASSWORD"), run.env_names.end());
    EXPECT_NE(std::find(run.env_names.begin(), run.env_names.end(), "PGSSLMODE"), run.env_names.end());
    EXPECT_EQ(run.args.back(), "dbname='" + db("src") + "'");
  }
  EXPECT_EQ(runs[0].args.front(), "-Fc");
  EXPECT_EQ(std::count(runs[3].args.begin(), runs[3].args.end(), "--jobs=2"), 1);
  EXPECT_EQ(std::count(runs[0].args.begin(), runs[0].args.end(), "--jobs=2"), 0);
}

// Quoted in the connection string, the whole text is the name: it cannot move the connection.
TEST_F(PgEngine, DatabaseNameHoldingSettingsIsJustAName) {
  PostgresBackupEngine engine(tools_);
  ::setenv("QM_TOOL_LOG", log_.c_str(), 1);
  BackupConfig config{.database = "x host=127.0.0.2", .output_path = (home_.path() / "x.backup").string()};
  try {
    engine.backup(config, "", connection_, nullptr, cancel_);
    FAIL() << "expected BACKUP_001";
  } catch (const AppError& error) {
    EXPECT_TRUE(error.is(AppErrorKind::BACKUP_001));
    EXPECT_TRUE(error.message().starts_with("pg_dump failed (exit code 1): "));
    EXPECT_NE(error.message().find("database \"x host=127.0.0.2\" does not exist"), std::string::npos)
        << error.message();
  }
}

TEST_F(PgEngine, ListsAndCreatesDatabasesThroughTheUrl) {
  PostgresBackupEngine engine(tools_);
  const std::string name = db("new \"one\"");
  engine.create_database(admin_url_, name);
  auto names = engine.list_databases(admin_url_, connection_);
  EXPECT_NE(std::find(names.begin(), names.end(), name), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), db("src")), names.end());
  try {
    engine.create_database(admin_url_, name);
    FAIL() << "expected BACKUP_001";
  } catch (const AppError& error) {
    EXPECT_TRUE(error.message().starts_with("Failed to create database '" + name + "': ")) << error.message();
  }
}

// A plain file is data: every client-side command in it fails the restore (naming the file) and
// none runs, also after the dump's own restrict line or an unrestrict with its key.
TEST_F(PgEngine, PlainRestoreRunsNoClientSideCommand) {
  PostgresBackupEngine engine(tools_);
  const fs::path marker = home_.path() / "pwned";
  const std::string touch = "touch " + marker.string();
  constexpr const char* kRestricted = "backslash commands are restricted";
  const std::pair<std::string, const char*> cases[] = {
      {"CREATE TABLE t (a int);\n\\! " + touch + "\n", kRestricted},
      {"SELECT 1; \\! " + touch + "\n", kRestricted},
      {"\\o |" + touch + "\nSELECT 1;\n", kRestricted},
      {"-- header\n\\restrict abc\nSELECT 1;\n\\unrestrict abc\n\\! " + touch + "\n", kRestricted},
      {"\\copy (SELECT 1) TO PROGRAM '" + touch + "'\n", kRestricted},
      {"\\unrestrict guess\n\\! " + touch + "\n", "\\unrestrict: wrong key"},
  };
  int index = 0;
  for (const auto& [text, refusal] : cases) {
    SCOPED_TRACE(text);
    auto input = home_.write_file("attack" + std::to_string(index++) + ".sql", text);
    try {
      engine.restore(RestoreConfig{.input_path = input.string(), .database = db("src")}, "", connection_,
                     nullptr, cancel_);
      ADD_FAILURE() << "expected BACKUP_002";
    } catch (const AppError& error) {
      EXPECT_TRUE(error.is(AppErrorKind::BACKUP_002));
      EXPECT_NE(error.message().find("psql:" + input.string() + ":"), std::string::npos) << error.message();
      EXPECT_NE(error.message().find(refusal), std::string::npos) << error.message();
    }
    EXPECT_FALSE(fs::exists(marker));
  }
  EXPECT_EQ(psql("SELECT count(*) FROM pg_tables WHERE tablename = 't'", db("src")), "0\n");
}

// The processes this test program has started and not yet reaped (by /proc).
std::vector<pid_t> children_of_this_program() {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid()) found.push_back(std::stoi(entry.path().filename().string()));
  }
  return found;
}

// A lock held elsewhere blocks the size pre-query (and the dump itself): a cancel still ends the
// job within a few ticks, and no tool of it is left.
TEST_F(PgEngine, CancelEndsABackupHeldByALockElsewhere) {
  PostgresBackupEngine engine(tools_);
  auto locker_stop = std::make_shared<std::atomic<bool>>(false);
  std::thread locker([&] {
    try {
      run_tool_process(ToolCommand{
          .program = "psql",
          .args = {"-X", "-c", "BEGIN; LOCK TABLE items IN ACCESS EXCLUSIVE MODE; SELECT pg_sleep(60);", "-h",
                   *connection_.host, "-p", std::to_string(*connection_.port), "-U",
                   *connection_.auth->username, "-d", db("src")},
          .env = {{"PGPASSWORD", password_}},
          .cancel = locker_stop});
    } catch (const AppError&) {
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (psql("SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation WHERE c.relname = "
              "'items' AND l.mode = 'AccessExclusiveLock' AND l.granted",
              db("src")) != "1\n" &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const fs::path output = home_.path() / "held.backup";
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    cancel->store(true);
  });
  const auto started = std::chrono::steady_clock::now();
  testing::expect_app_error(
      [&] {
        engine.backup(BackupConfig{.database = db("src"), .output_path = output.string()}, "", connection_,
                      nullptr, cancel);
      },
      AppErrorKind::BACKUP_005, "Backup cancelled");
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
  locker_stop->store(true);
  locker.join();
  EXPECT_EQ(children_of_this_program(), std::vector<pid_t>{});
}

// A cancelled restore stops its statement on the server too: psql gets SIGINT first and cancels it.
TEST_F(PgEngine, CancelledRestoreLeavesNoStatementOnTheServer) {
  PostgresBackupEngine engine(tools_);
  auto input = home_.write_file("slow.sql", "SELECT pg_sleep(60) AS qm_slow_restore;\n");
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  const std::string running =
      "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE 'SELECT pg_sleep(60) AS "
      "qm_slow_restore%' AND "
      "datname = '" +
      db("src") + "'";
  std::thread canceller([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (psql(running) != "1\n" && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    cancel->store(true);
  });
  testing::expect_app_error(
      [&] {
        engine.restore(RestoreConfig{.input_path = input.string(), .database = db("src")}, "", connection_,
                       nullptr, cancel);
      },
      AppErrorKind::BACKUP_005, "Backup cancelled");
  canceller.join();
  EXPECT_EQ(psql(running), "0\n");
  EXPECT_EQ(children_of_this_program(), std::vector<pid_t>{});
}

TEST_F(PgEngine, FailedRestoreAndCancel) {
  PostgresBackupEngine engine(tools_);
  testing::TempDir dir;
  auto bad = dir.write_file("bad.sql", "CREATE TABLE t (a int);\nSELECT * FROM missing_table;\n");
  RestoreConfig restore{.input_path = bad.string(), .database = db("src")};
  try {
    engine.restore(restore, "", connection_, nullptr, cancel_);
    FAIL() << "expected BACKUP_002";
  } catch (const AppError& error) {
    EXPECT_TRUE(error.message().starts_with("Restore failed (exit code 3): ")) << error.message();
  }
  EXPECT_EQ(psql("SELECT count(*) FROM pg_tables WHERE tablename = 't'", db("src")),
            "0\n");  // one transaction
  testing::expect_app_error(
      [&] {
        engine.backup(BackupConfig{.database = db("src"), .output_path = (dir.path() / "c.backup").string()},
                      "", connection_, nullptr, std::make_shared<std::atomic<bool>>(true));
      },
      AppErrorKind::BACKUP_005, "Backup cancelled");
  ConnectionConfig no_host;
  testing::expect_app_error(
      [&] { engine.backup(BackupConfig{.output_path = "x"}, "", no_host, nullptr, cancel_); },
      AppErrorKind::BACKUP_001,
      "PostgreSQL backup requires a structured host/port; a raw connection_string is not supported");
}

}  // namespace
}  // namespace quillmere
