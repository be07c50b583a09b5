#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "providers/backup_restore/utils/process_runner.h"
#include "support/pg_connection_config.h"
#include "support/process_session.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;

// A backup of a database of the test's own through pg_dump, restored into another one, both
// made and dropped over the shared server's connection.
class PgBackupOverTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string url;
    QM_REQUIRE_TEST_SERVER(url, "QM_TEST_PG_URL");
    const std::optional<Json> config = testing::pg_connection_config(url);
    ASSERT_TRUE(config) << url;
    config_ = *config;
    const std::string suffix = std::to_string(::getpid());
    source_db_ = "qm_backup_src_" + suffix;
    target_db_ = "qm_backup_dst_" + suffix;
    admin_ = create("admin", config_);
    execute(admin_, "DROP DATABASE IF EXISTS " + source_db_);
    execute(admin_, "DROP DATABASE IF EXISTS " + target_db_);
    execute(admin_, "CREATE DATABASE " + source_db_);
  }
  void TearDown() override {
    if (admin_.empty()) return;
    for (const std::string& id : opened_) session_.request("connections_disconnect", {{"id", id}});
    execute(admin_, "DROP DATABASE IF EXISTS " + source_db_);
    execute(admin_, "DROP DATABASE IF EXISTS " + target_db_);
  }
  std::string create(const std::string& name, Json config) {
    const Json form = {{"name", name}, {"type", "postgresql"}, {"config", config}};
    return session_.request("connections_create", {{"data", form}}).at("ok").value("id", "");
  }
  Json execute(const std::string& id, const std::string& sql) {
    if (std::find(opened_.begin(), opened_.end(), id) == opened_.end()) {
      session_.request("connections_connect", {{"id", id}});
      opened_.push_back(id);
    }
    return session_.request("db_queries_execute", {{"connectionId", id}, {"query", sql}});
  }
  // Makes data_dir/tools/postgresql-{major}/pg_dump a wrapper that writes the umask it runs under
  // to the answered file and runs the system's pg_dump: it is only used when the engine is given
  // that major.
  fs::path wrap_pg_dump_for_server_major() {
    const Json rows = execute(admin_, "SELECT current_setting('server_version_num')::int / 10000 AS major")
                          .at("ok")
                          .at("rows");
    const std::string major = rows.at(0).at(0).dump();
    const fs::path dir = session_.data_dir() / "tools" / ("postgresql-" + major);
    fs::create_directories(dir);
    const fs::path log = dir_.path() / "umask.log";
    std::ofstream(dir / "pg_dump") << "#!/bin/sh\numask > '" << log.string()
                                   << "'\nexec /usr/bin/pg_dump \"$@\"\n";
    fs::permissions(dir / "pg_dump", fs::perms::owner_all);
    return log;
  }
  Json with_database(const std::string& database) {
    Json config = config_;
    config["database"] = database;
    return config;
  }

  testing::TempDir dir_;
  testing::QuillmereSession session_;
  Json config_;
  std::string admin_, source_db_, target_db_;
  std::vector<std::string> opened_;
};

TEST_F(PgBackupOverTransport, DumpIsOwnerOnlyRecordedAndRestoresTheRows) {
  const std::string source = create("source", with_database(source_db_));
  execute(source, "CREATE TABLE items (id int PRIMARY KEY, label text)");
  execute(source, "INSERT INTO items SELECT g, 'item ' || g FROM generate_series(1, 500) g");
  // Detection must close what it opened: the source is not live while the backup starts.
  session_.request("connections_disconnect", {{"id", source}});
  opened_.clear();

  const fs::path umask_log = wrap_pg_dump_for_server_major();
  const fs::path output = dir_.path() / "items.dump";
  const Json reply = session_.request(
      "backups_start", {{"config", {{"connectionId", source}, {"outputPath", output.string()}}}}, 120);
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  const Json& result = reply.at("ok");
  EXPECT_EQ(result.at("success"), true);
  EXPECT_EQ(result.at("outputPath"), output.string());
  EXPECT_TRUE(result.contains("fileSize"));
  EXPECT_TRUE(result.contains("cliOutput"));
  struct stat info {};
  ASSERT_EQ(::stat(output.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0077, 0u);
  EXPECT_NE(session_.request("connections_runtime_state", {{"connectionId", source}}).value("ok", Json()),
            "connected");

  Json last_progress;
  for (const Json& event : session_.events()) {
    if (event.value("event", "") == "backup://progress") last_progress = event.at("payload");
  }
  EXPECT_EQ(last_progress.value("status", ""), "success") << last_progress.dump();
  EXPECT_EQ(last_progress.value("percent", 0.0), 100.0);

  // The detected major picked the wrapper, and the dump was written under umask 077.
  std::ifstream umask_text(umask_log);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(umask_text), {}), "0077\n");

  // The target database is made through the engine, by a connection that names it already.
  const std::string target = create("target", with_database(target_db_));
  const Json made =
      session_.request("cli_databases_create", {{"connectionId", target}, {"databaseName", target_db_}}, 60);
  ASSERT_TRUE(made.contains("ok")) << made.dump();
  const Json listed = session_.request("cli_databases_list", {{"connectionId", source}}, 60).at("ok");
  for (const std::string& name : {source_db_, target_db_}) {
    EXPECT_NE(std::find(listed.begin(), listed.end(), Json(name)), listed.end()) << listed.dump();
  }
  const Json restored = session_.request(
      "restores_start", {{"config", {{"connectionId", target}, {"inputPath", output.string()}}}}, 120);
  ASSERT_TRUE(restored.contains("ok")) << restored.dump();
  const Json count = execute(target, "SELECT count(*) AS n FROM items");
  EXPECT_NE(count.dump().find("500"), std::string::npos) << count.dump();

  const Json history = session_.request("backups_history_list", {{"connectionId", source}}).at("ok");
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history.at(0).at("status"), "success");
  EXPECT_EQ(history.at(0).at("databaseType"), "postgresql");
  EXPECT_NE(history.at(0).value("errorMessage", "").find("plaintext"), std::string::npos) << history.dump();
}

// A folder at the output path survives a backup of a format that writes a file, and one of the
// directory format that finds other files there; the directory format replaces its own earlier dump.
TEST_F(PgBackupOverTransport, AnExistingFolderIsNeverDeleted) {
  const std::string source = create("source", with_database(source_db_));
  execute(source, "CREATE TABLE items (id int PRIMARY KEY); INSERT INTO items VALUES (1), (2)");
  const fs::path folder = dir_.path() / "documents";
  fs::create_directories(folder / "inner");
  std::ofstream(folder / "letter.txt") << "dear";
  std::ofstream(folder / "inner" / "data.bin") << "bytes";
  const auto start = [&](const fs::path& output, const char* format) {
    return session_.request(
        "backups_start",
        {{"config",
          {{"connectionId", source}, {"outputPath", output.string()}, {"postgres", {{"format", format}}}}}},
        120);
  };
  for (const char* format : {"custom", "plain", "tar", "directory"}) {
    SCOPED_TRACE(format);
    const Json reply = start(folder, format);
    ASSERT_TRUE(reply.contains("err")) << reply.dump();
    EXPECT_EQ(reply.at("err").value("code", ""), "BACKUP_001");
    EXPECT_NE(reply.at("err").value("message", "").find("the folder was left as it is"), std::string::npos)
        << reply.dump();
  }
  EXPECT_TRUE(fs::is_regular_file(folder / "letter.txt"));
  EXPECT_TRUE(fs::is_regular_file(folder / "inner" / "data.bin"));
  EXPECT_EQ(session_.request("backups_history_list", {{"connectionId", source}}).at("ok"), Json::array());

  const fs::path dump = dir_.path() / "dump_dir";
  for (int run = 0; run < 2; ++run) {
    const Json reply = start(dump, "directory");
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    EXPECT_EQ(reply.at("ok").at("success"), true);
    EXPECT_TRUE(fs::is_regular_file(dump / "toc.dat"));
  }
}

// What is chosen is what is dumped: each chosen table is an exact name, letter case and "*"
// included, and a chosen table that is not there fails the dump.
TEST_F(PgBackupOverTransport, SelectedTablesAreExactNames) {
  const std::string source = create("source", with_database(source_db_));
  for (const char* table : {"\"MyTable\"", "\"t*\"", "t1", "t2"}) {
    const Json made = execute(source, std::string("CREATE TABLE ") + table + " (v int)");
    ASSERT_TRUE(made.contains("ok")) << made.dump();
  }
  const auto dump = [&](const Json& items, const std::string& name) {
    const fs::path output = dir_.path() / name;
    const Json reply = session_.request("backups_start",
                                        {{"config",
                                          {{"connectionId", source},
                                           {"outputPath", output.string()},
                                           {"scope", "selected_tables"},
                                           {"selectedItems", items},
                                           {"postgres", {{"format", "plain"}}}}}},
                                        120);
    std::ifstream in(output);
    return std::make_pair(reply, std::string(std::istreambuf_iterator<char>(in), {}));
  };
  const auto [picked, text] = dump(Json::array({"public.MyTable", "public.t*"}), "picked.sql");
  ASSERT_TRUE(picked.contains("ok")) << picked.dump();
  EXPECT_NE(text.find("CREATE TABLE public.\"MyTable\""), std::string::npos) << text;
  EXPECT_NE(text.find("CREATE TABLE public.\"t*\""), std::string::npos) << text;
  EXPECT_EQ(text.find("CREATE TABLE public.t1"), std::string::npos) << text;
  EXPECT_EQ(text.find("CREATE TABLE public.t2"), std::string::npos) << text;
  const auto [missing, nothing] = dump(Json::array({"public.mytable"}), "missing.sql");
  ASSERT_TRUE(missing.contains("err")) << missing.dump();
  EXPECT_NE(missing.at("err").value("message", "").find("no matching tables were found"), std::string::npos)
      << missing.dump();
}

// psql's error names the line of the user's file, not of what the program sends before it.
TEST_F(PgBackupOverTransport, ARestoreErrorNamesTheLineOfTheFile) {
  const std::string target = create("target", with_database(source_db_));
  const fs::path input = dir_.path() / "broken.sql";
  std::ofstream(input)
      << "-- header\n\\restrict abc\nCREATE TABLE ok_table (a int);\n\nSELECT * FROM missing_table;\n";
  const Json reply = session_.request(
      "restores_start", {{"config", {{"connectionId", target}, {"inputPath", input.string()}}}}, 120);
  ASSERT_TRUE(reply.contains("err")) << reply.dump();
  const std::string message = reply.at("err").value("message", "");
  EXPECT_NE(message.find("psql:" + input.string() + ":5: ERROR:  relation \"missing_table\" does not exist"),
            std::string::npos)
      << message;
}

// A dump tool that exits 0 without writing anything has not backed up: the job fails, saying so.
TEST_F(PgBackupOverTransport, AToolThatWritesNothingFails) {
  const std::string source = create("source", with_database(source_db_));
  const Json rows = execute(admin_, "SELECT current_setting('server_version_num')::int / 10000 AS major")
                        .at("ok")
                        .at("rows");
  const fs::path tools = session_.data_dir() / "tools" / ("postgresql-" + rows.at(0).at(0).dump());
  fs::create_directories(tools);
  std::ofstream(tools / "pg_dump") << "#!/bin/sh\nexit 0\n";
  fs::permissions(tools / "pg_dump", fs::perms::owner_all);
  const fs::path output = dir_.path() / "nothing.dump";
  const Json reply = session_.request(
      "backups_start", {{"config", {{"connectionId", source}, {"outputPath", output.string()}}}}, 120);
  ASSERT_TRUE(reply.contains("err")) << reply.dump();
  EXPECT_EQ(reply.at("err").value("message", ""),
            "The backup reported success but wrote nothing to " + output.string() +
                "; nothing was saved. Check the tool's output and the connection, then try again.");
  EXPECT_FALSE(fs::exists(output));
  const Json history = session_.request("backups_history_list", {{"connectionId", source}}).at("ok");
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history.at(0).at("status"), "failed");
}

// Processes whose command line holds `needle` (by /proc).
std::vector<pid_t> processes_naming(const std::string& needle) {
  std::vector<pid_t> found;
  // Processes come and go while /proc is read: an entry that fails is skipped, never thrown.
  std::error_code error;
  for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    std::ifstream in(it->path() / "cmdline", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    if (text.find(needle) != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

// A psql of the test's own holding an exclusive lock on the table `items` of `database` for up to
// 60 s, until stopped. However the test ends, it is stopped and joined (std::jthread): a thread left
// joinable would end the test program with std::terminate, and the failure's message with it.
class TableLocker {
 public:
  explicit TableLocker(const std::string& target)
      : thread_([this, target](std::stop_token stop) {
          const std::stop_callback stopping(stop, [&] { stop_->store(true); });
          try {
            run_tool_process(ToolCommand{
                .program = "psql",
                .args = {"-X", "-c", "BEGIN; LOCK TABLE items IN ACCESS EXCLUSIVE MODE; SELECT pg_sleep(60);",
                         target},
                .cancel = stop_});
          } catch (...) {
            // Stopped, or psql could not run: the backup then meets no lock, and the test says so.
          }
        }) {
    // Until the lock is granted (a loaded machine may take seconds to start psql): a backup that
    // starts before it meets no lock and ends at once.
    const std::string query =
        "psql -XAtc \"SELECT count(*) FROM pg_locks WHERE relation = 'items'::regclass AND "
        "mode = 'AccessExclusiveLock' AND granted\" '" +
        target + "' 2>/dev/null";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      std::string answer;
      if (FILE* out = popen(query.c_str(), "r")) {
        char buffer[64];
        while (fgets(buffer, sizeof buffer, out) != nullptr) answer += buffer;
        pclose(out);
      }
      if (answer.rfind("1", 0) == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  void stop() {
    thread_.request_stop();
    thread_.join();
  }

 private:
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::jthread thread_;
};

// Waits until a tool of the program waits for the database: the program's tools name it quoted,
// the locker does not. A tool seen twice, 300 ms apart, is held by the lock; the short ones before
// it (a version check) come and go.
bool tool_runs_for(const std::string& database) {
  const std::string needle = "dbname='" + database + "'";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::vector<pid_t> seen = processes_naming(needle);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (const pid_t pid : processes_naming(needle)) {
      if (std::find(seen.begin(), seen.end(), pid) != seen.end()) return true;
    }
  }
  return false;
}

// Deleting the connection while its backup waits on a lock held elsewhere stops the backup as a
// cancel does: its tools end, and it answers cancelled.
TEST_F(PgBackupOverTransport, DeletingTheConnectionStopsItsRunningBackup) {
  const std::string source = create("source", with_database(source_db_));
  execute(source, "CREATE TABLE items (id int PRIMARY KEY)");
  std::string url;
  QM_REQUIRE_TEST_SERVER(url, "QM_TEST_PG_URL");
  TableLocker locker(url.substr(0, url.rfind('/') + 1) + source_db_);
  const fs::path output = dir_.path() / "held.dump";
  const int id = session_.send("backups_start",
                               {{"config", {{"connectionId", source}, {"outputPath", output.string()}}}});
  ASSERT_TRUE(tool_runs_for(source_db_));
  const Json deleted = session_.request("connections_delete", {{"id", source}}, 20);
  ASSERT_TRUE(deleted.contains("ok")) << deleted.dump();
  opened_.erase(std::remove(opened_.begin(), opened_.end(), source), opened_.end());
  const Json reply = session_.reply(id, 10);
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  EXPECT_EQ(reply.at("ok").at("cancelled"), true);
  EXPECT_EQ(processes_naming("dbname='" + source_db_ + "'"), std::vector<pid_t>{});
  EXPECT_FALSE(fs::exists(output));
  locker.stop();
  // The locker's server session may still hold its lock for a while.
  execute(admin_, "DROP DATABASE IF EXISTS " + source_db_ + " WITH (FORCE)");
}

// End of input while a backup waits on a lock held elsewhere: the exit stops the job's tools
// within its bound, leaves none running and records the run as cancelled.
TEST_F(PgBackupOverTransport, EndOfInputStopsARunningBackupAndRecordsItCancelled) {
  const std::string source = create("source", with_database(source_db_));
  execute(source, "CREATE TABLE items (id int PRIMARY KEY)");
  session_.request("connections_disconnect", {{"id", source}});
  opened_.clear();
  std::string url;
  QM_REQUIRE_TEST_SERVER(url, "QM_TEST_PG_URL");
  TableLocker locker(url.substr(0, url.rfind('/') + 1) + source_db_);
  const fs::path output = dir_.path() / "held.dump";
  const int id = session_.send("backups_start",
                               {{"config", {{"connectionId", source}, {"outputPath", output.string()}}}});
  const std::string needle = "dbname='" + source_db_ + "'";
  ASSERT_TRUE(tool_runs_for(source_db_));
  const Json reply = session_.reply(id, 1);
  EXPECT_TRUE(reply.is_null()) << reply.dump();  // still held
  const auto closed = std::chrono::steady_clock::now();
  EXPECT_EQ(session_.finish(20), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::milliseconds(6500));
  EXPECT_EQ(processes_naming(needle), std::vector<pid_t>{});
  locker.stop();
  EXPECT_FALSE(fs::exists(output));

  // The program ends with _Exit, its store still open: as at its next start, the opener may have to
  // recover the write-ahead log, which a read-only connection cannot (SQLITE_READONLY_RECOVERY).
  sqlite3* db = nullptr;
  ASSERT_EQ(
      sqlite3_open_v2((session_.data_dir() / "quillmere.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
      SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT status FROM backup_history", -1, &statement, nullptr), SQLITE_OK)
      << sqlite3_extended_errcode(db) << " " << sqlite3_errmsg(db);
  std::vector<std::string> statuses;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    statuses.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  EXPECT_EQ(statuses, std::vector<std::string>{"cancelled"});
  // The session is gone: the test's database is dropped over the server's own URL instead.
  const ProcessOutput dropped = run_tool_process(
      ToolCommand{.program = "psql",
                  .args = {"-X", "-c", "DROP DATABASE IF EXISTS " + source_db_ + " WITH (FORCE)", url}});
  EXPECT_EQ(dropped.exit_code, 0) << dropped.stderr_text;
  admin_.clear();
}

}  // namespace
}  // namespace quillmere
