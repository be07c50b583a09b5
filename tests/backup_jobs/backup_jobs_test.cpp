#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/host_event_emitter.h"
#include "domain/database/database_type.h"
#include "domain/download_config.h"
#include "providers/database/runtime/connection_pool.h"
#include "repositories/sqlite/storage.h"
#include "services/backup_restore/backup_restore_service.h"
#include "services/services.h"
#include "support/error/app_error.h"
#include "support/in_process_app.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Answer;

// What the scripted engine does in one job: write its output, report, wait for the cancel flag
// when asked to, then fail or return the set result.
struct EngineScript {
  bool wait_for_cancel = false;
  std::optional<AppError> failure;
  BackupResult result;
  std::promise<void> running;                      // set once the engine holds the slot
  BackupOutputKind kind = BackupOutputKind::File;  // a Folder output holds toc.dat
  std::optional<std::string> written = "dump";     // what the backup writes; none: nothing
  std::atomic<int> runs{0};
};

class ScriptedEngine : public BackupRestoreProvider {
 public:
  explicit ScriptedEngine(std::shared_ptr<EngineScript> script) : script_(std::move(script)) {}

  BackupResult backup(const BackupConfig& config, const std::string&, const ConnectionConfig&,
                      const ProgressCallback& progress, const CancelFlag& cancel) override {
    if (script_->written && script_->kind == BackupOutputKind::Folder) {
      fs::create_directories(config.output_path);
      std::ofstream(fs::path(config.output_path) / "toc.dat") << *script_->written;
    } else if (script_->written) {
      std::ofstream(config.output_path) << *script_->written;
    }
    BackupResult result = run(progress, cancel);
    // The engine answers the path it was given.
    if (result.output_path) result.output_path = config.output_path;
    return result;
  }
  BackupOutputKind backup_output_kind(const BackupConfig&) const override { return script_->kind; }
  bool folder_holds_dump(const BackupConfig&, const std::string& folder) const override {
    return fs::exists(fs::path(folder) / "toc.dat");
  }
  BackupResult restore(const RestoreConfig&, const std::string&, const ConnectionConfig&,
                       const ProgressCallback& progress, const CancelFlag& cancel) override {
    return run(progress, cancel);
  }
  std::vector<std::string> restore_file_extensions() const override { return {}; }
  std::optional<std::string> detect_restore_format(const std::string&) const override { return std::nullopt; }
  BackupCapabilities capabilities() const override { return {}; }

 private:
  BackupResult run(const ProgressCallback& progress, const CancelFlag& cancel) {
    ++script_->runs;
    for (int i = 0; i < 3; ++i) progress(BackupProgress{.percent = static_cast<float>(i * 10)});
    script_->running.set_value();
    if (script_->wait_for_cancel) {
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (!cancel->load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
      if (cancel->load()) throw AppError(AppErrorKind::BACKUP_005, "Backup cancelled");
    }
    if (script_->failure) throw *script_->failure;
    return script_->result;
  }

  std::shared_ptr<EngineScript> script_;
};

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What the folder holds besides the app's own files: no staged output may be left in it.
std::vector<std::string> staged_leftovers(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".qm-")) names.push_back(name);
  }
  return names;
}

class BackupJobs : public ::testing::Test {
 protected:
  BackupJobs() : storage_(Storage::open(dir_.path() / "quillmere.db")) {
    auto clock = std::make_shared<testing::ManualClock>();
    auto pool = std::make_shared<ConnectionPool>(factory_provider_builder(dir_.path().string()), clock);
    pool->set_emitter(std::make_shared<app::HostEventEmitter>(app_.handle()));
    services_ = std::make_shared<services::Services>(
        services::services_new(storage_, nullptr, nullptr, pool, clock, dir_.path(),
                               std::make_shared<const DownloadConfig>(DownloadConfig{dir_.path(), {}, {}})));
    services_->backups = std::make_shared<BackupRestoreService>(
        services_->connections, services_->database, services_->cli_tools, storage_, nullptr, clock,
        [this](DatabaseType, std::shared_ptr<CliToolManager>) {
          std::lock_guard lock(mutex_);
          return std::make_unique<ScriptedEngine>(script_);
        });
    app_.handle().manage(services_);
    Json form = {{"name", "jobs"},
                 {"type", "sqlite"},
                 {"config", {{"type", "sqlite"}, {"filePath", (dir_.path() / "data.db").string()}}}};
    connection_id_ = invoke("connections_create", {{"data", form}}).value.value("id", "");
  }

  std::shared_ptr<EngineScript> next_script() {
    std::lock_guard lock(mutex_);
    script_ = std::make_shared<EngineScript>();
    return script_;
  }
  Answer invoke(const std::string& command, Json args = Json::object()) { return app_.invoke(command, args); }
  Json backup_args(const fs::path& output) {
    return {{"config", {{"connectionId", connection_id_}, {"outputPath", output.string()}}}};
  }
  Json history(Json args = Json::object()) { return invoke("backups_history_list", std::move(args)).value; }
  std::vector<Json> progress_events() {
    std::vector<Json> out;
    for (const auto& event : app_.window().events()) {
      if (event.name == "backup://progress") out.push_back(event.payload);
    }
    return out;
  }

  testing::TempDir dir_;
  std::shared_ptr<Storage> storage_;
  std::shared_ptr<services::Services> services_;
  testing::InProcessApp app_;
  std::mutex mutex_;
  std::shared_ptr<EngineScript> script_;
  std::string connection_id_;
};

TEST_F(BackupJobs, CancelFreesTheSlotRemovesANewOutputAndRecordsTheRun) {
  for (const bool existed : {false, true}) {
    const fs::path output = dir_.path() / (existed ? "kept.dump" : "new.dump");
    if (existed) std::ofstream(output) << "old";
    auto script = next_script();
    script->wait_for_cancel = true;
    auto running = script->running.get_future();
    auto job = std::async(std::launch::async, [&] { return invoke("backups_start", backup_args(output)); });
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready);

    // The slot is held: a second job of either kind is refused at once and leaves no row.
    const Answer second = invoke("backups_start", backup_args(dir_.path() / "other.dump"));
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.value.value("code", ""), "BACKUP_011");
    EXPECT_EQ(second.value.value("message", ""),
              "Another backup or restore operation is already in progress");
    EXPECT_FALSE(fs::exists(dir_.path() / "other.dump"));

    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(invoke("backups_cancel").value, Json(nullptr));
    const Answer answer = job.get();
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    // A cancelled job reports the time it ran.
    const std::int64_t ran = answer.value.value("durationMs", std::int64_t{0});
    EXPECT_GE(ran, 50);
    Json expected =
        Json::parse(R"({"success":false,"cancelled":true,"durationMs":0,"errorMessage":"Backup cancelled"})");
    expected["durationMs"] = ran;
    EXPECT_EQ(answer.value.dump(), expected.dump());
    EXPECT_EQ(fs::exists(output), existed);
    if (existed) {
      EXPECT_EQ(read_all(output), "old");
    }
    EXPECT_EQ(staged_leftovers(dir_.path()), std::vector<std::string>{});
  }
  const Json rows = history();
  ASSERT_EQ(rows.size(), 2u);
  for (const Json& row : rows) {
    EXPECT_EQ(row.at("status"), "cancelled");
    EXPECT_EQ(row.at("filePath"), "");
    EXPECT_GE(row.at("durationMs").get<std::int64_t>(), 50);
    EXPECT_FALSE(row.contains("fileSize"));
  }
  // A cancel with no job changes nothing, and the next job gets a fresh flag.
  EXPECT_EQ(invoke("backups_cancel").value, Json(nullptr));
  auto script = next_script();
  script->result.output_path = (dir_.path() / "after.dump").string();
  EXPECT_TRUE(invoke("backups_start", backup_args(dir_.path() / "after.dump")).value.at("success"));
}

TEST_F(BackupJobs, OutcomesAreRedactedAndRecordedByTheirStatus) {
  const std::string secret_url = "postgres://admin:hunter2@db.example:5432/app";
  struct Case {
    std::optional<AppError> failure;
    bool success;
    std::string status;
  };
  const std::vector<Case> cases = {
      {AppError(AppErrorKind::BACKUP_002, "pg_dump failed for " + secret_url), false, "failed"},
      {std::nullopt, false, "failed"},  // neither success nor cancelled: the table admits "failed"
      {std::nullopt, true, "success"},
  };
  for (const Case& c : cases) {
    const fs::path output =
        dir_.path() / ("out-" + c.status + std::to_string(c.success) + (c.failure ? "e" : ""));
    auto script = next_script();
    script->failure = c.failure;
    script->result.success = c.success;
    script->result.output_path = output.string();
    script->result.file_size = 4;
    script->result.duration_ms = 12;
    script->result.cli_output = "connected to " + secret_url;
    if (!c.success) script->result.error_message = "tool said " + secret_url;
    const Answer answer = invoke("backups_start", backup_args(output));
    EXPECT_EQ(answer.ok, !c.failure.has_value());
    EXPECT_EQ(answer.value.dump().find("hunter2"), std::string::npos) << answer.value.dump();
    EXPECT_EQ(fs::exists(output), !c.failure) << c.status;  // only errors and cancels remove a new output
    if (c.success) {
      struct stat info {};
      ASSERT_EQ(::stat(output.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0600u);
      EXPECT_EQ(answer.value.at("warning"),
                "Backup written in plaintext (owner-only permissions where supported). Store it securely; "
                "encryption-at-rest is not yet applied.");
    }
    const Json row = history(Json{{"limit", 1}}).at(0);
    EXPECT_EQ(row.at("status"), c.status);
    EXPECT_EQ(row.dump().find("hunter2"), std::string::npos) << row.dump();
    EXPECT_EQ(row.at("filePath"), output.string());
    EXPECT_EQ(row.at("durationMs"), c.failure ? 0 : 12);
    EXPECT_EQ(row.contains("fileSize"), !c.failure);
    if (c.success) {
      EXPECT_EQ(row.at("errorMessage"), answer.value.at("warning"));
    }
  }
  EXPECT_EQ(history().size(), 3u);
  EXPECT_EQ(history(Json{{"limit", 0}}), Json::array());
  EXPECT_EQ(history(Json{{"connectionId", "nobody"}}), Json::array());
}

TEST_F(BackupJobs, EveryReportIsOneEventInOrder) {
  auto script = next_script();
  script->result.output_path = (dir_.path() / "p.dump").string();
  ASSERT_TRUE(invoke("backups_start", backup_args(dir_.path() / "p.dump")).ok);
  const std::vector<Json> events = progress_events();
  ASSERT_EQ(events.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i].dump(),
              Json({{"percent", i * 10.0}, {"elapsedMs", 0}, {"status", "running"}}).dump());
  }
}

// A backup that fails or is refused leaves what was at the output path byte for byte; one that
// succeeds replaces it (a file by a file, an earlier dump folder by a folder of its format) and
// leaves nothing staged.
TEST_F(BackupJobs, OnlyAFinishedBackupReplacesTheOutput) {
  const fs::path file = dir_.path() / "existing.dump";
  const fs::path folder = dir_.path() / "existing_dir";
  for (const fs::path& output : {file, folder}) {
    const BackupOutputKind kind = output == folder ? BackupOutputKind::Folder : BackupOutputKind::File;
    if (output == folder) {
      fs::create_directories(folder);
      std::ofstream(folder / "toc.dat") << "old";
    } else {
      std::ofstream(output) << "old";
    }
    const fs::path old_file = output == folder ? folder / "toc.dat" : file;
    auto script = next_script();
    script->kind = kind;
    script->failure = AppError(AppErrorKind::BACKUP_001, "pg_dump failed (exit code 1): boom");
    const Answer failed = invoke("backups_start", backup_args(output));
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(read_all(old_file), "old");
    EXPECT_EQ(staged_leftovers(dir_.path()), std::vector<std::string>{});

    script = next_script();
    script->kind = kind;
    script->result.success = true;
    script->result.output_path = output.string();
    const Answer done = invoke("backups_start", backup_args(output));
    ASSERT_TRUE(done.ok) << done.value.dump();
    EXPECT_EQ(done.value.at("outputPath"), output.string());
    EXPECT_EQ(read_all(old_file), "dump");
    EXPECT_EQ(staged_leftovers(dir_.path()), std::vector<std::string>{});
  }
}

// A folder at the output path is never lost: a backup that writes a file refuses it before the
// engine runs, and one that writes a folder replaces only an earlier dump of its format (or an
// empty folder); a file is never replaced by a folder.
TEST_F(BackupJobs, AFolderAtTheOutputPathSurvivesEveryRefusal) {
  const fs::path folder = dir_.path() / "photos";
  fs::create_directories(folder / "2024");
  std::ofstream(folder / "a.jpg") << "picture";
  std::ofstream(folder / "2024" / "b.jpg") << "another";
  const fs::path file = dir_.path() / "notes.txt";
  std::ofstream(file) << "notes";
  struct Case {
    BackupOutputKind kind;
    fs::path output;
    std::string message;
  };
  const Case cases[] = {
      {BackupOutputKind::File, folder,
       "The output path " + folder.string() +
           " is a folder, and this backup format writes a file. Choose a file name; the folder was left as "
           "it "
           "is."},
      {BackupOutputKind::InPlace, folder,
       "The output path " + folder.string() +
           " is a folder, and this backup format writes a file. Choose a file name; the folder was left as "
           "it "
           "is."},
      {BackupOutputKind::Folder, folder,
       "The output folder " + folder.string() +
           " holds files that are not an earlier backup of this format. Choose a new or empty folder; the "
           "folder was left as it is."},
      {BackupOutputKind::Folder, file,
       "The output path " + file.string() +
           " is a file, and this backup format writes a folder. Choose another path; the file was left as it "
           "is."},
  };
  for (const Case& c : cases) {
    auto script = next_script();
    script->kind = c.kind;
    script->result.success = true;
    script->result.output_path = c.output.string();
    const Answer answer = invoke("backups_start", backup_args(c.output));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value.value("code", ""), "BACKUP_001");
    EXPECT_EQ(answer.value.value("message", ""), c.message);
    EXPECT_EQ(script->runs, 0);
  }
  EXPECT_EQ(read_all(folder / "a.jpg"), "picture");
  EXPECT_EQ(read_all(folder / "2024" / "b.jpg"), "another");
  EXPECT_EQ(read_all(file), "notes");
  EXPECT_EQ(staged_leftovers(dir_.path()), std::vector<std::string>{});
  EXPECT_EQ(history(), Json::array());

  // An empty folder is the place a folder-format backup was asked to fill.
  const fs::path empty = dir_.path() / "empty";
  fs::create_directories(empty);
  auto script = next_script();
  script->kind = BackupOutputKind::Folder;
  script->result.success = true;
  script->result.output_path = empty.string();
  ASSERT_TRUE(invoke("backups_start", backup_args(empty)).ok);
  EXPECT_EQ(read_all(empty / "toc.dat"), "dump");
}

// An engine that answers success without writing its output has failed: nothing replaces what was
// there, and the run is recorded as failed.
TEST_F(BackupJobs, ASuccessThatWroteNothingIsAFailure) {
  for (const std::optional<std::string>& written :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    const fs::path output = dir_.path() / "kept.dump";
    std::ofstream(output) << "old";
    auto script = next_script();
    script->written = written;
    script->result.success = true;
    script->result.output_path = output.string();
    const Answer answer = invoke("backups_start", backup_args(output));
    EXPECT_FALSE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value.value("code", ""), "BACKUP_001");
    EXPECT_EQ(answer.value.value("message", ""),
              "The backup reported success but wrote nothing to " + output.string() +
                  "; nothing was saved. Check the tool's output and the connection, then try again.");
    EXPECT_EQ(read_all(output), "old");
    EXPECT_EQ(staged_leftovers(dir_.path()), std::vector<std::string>{});
    EXPECT_EQ(history(Json{{"limit", 1}}).at(0).at("status"), "failed");
  }
  // Empty, a restore input holds nothing to restore: refused before the engine, with no row.
  const fs::path empty = dir_.path() / "empty.sql.gz";
  std::ofstream(empty).flush();
  auto script = next_script();
  const Answer restore = invoke(
      "restores_start", {{"config", {{"connectionId", connection_id_}, {"inputPath", empty.string()}}}});
  EXPECT_EQ(restore.value.value("code", ""), "BACKUP_002");
  EXPECT_EQ(restore.value.value("message", ""),
            "The backup file " + empty.string() +
                " is empty (0 bytes): there is nothing to restore. Choose the file the backup wrote.");
  EXPECT_EQ(script->runs, 0);
  EXPECT_EQ(history().size(), 2u);
}

// Deleting a connection stops its running job as a cancel does; the job answers cancelled.
TEST_F(BackupJobs, DeletingTheConnectionStopsItsJob) {
  auto script = next_script();
  script->wait_for_cancel = true;
  auto running = script->running.get_future();
  const fs::path output = dir_.path() / "deleted.dump";
  auto job = std::async(std::launch::async, [&] { return invoke("backups_start", backup_args(output)); });
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
  const Answer deleted = invoke("connections_delete", {{"id", connection_id_}});
  ASSERT_TRUE(deleted.ok) << deleted.value.dump();
  ASSERT_EQ(job.wait_for(10s), std::future_status::ready);
  const Answer answer = job.get();
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value.at("cancelled"), true);
  EXPECT_EQ(answer.value.at("errorMessage"), "Backup cancelled");
  EXPECT_FALSE(fs::exists(output));
  EXPECT_EQ(staged_leftovers(dir_.path()), std::vector<std::string>{});
}

TEST_F(BackupJobs, AnEmptyOrNulHoldingOutputPathIsRefused) {
  next_script();
  for (const std::string& path : {std::string(), (dir_.path() / "a").string() + std::string(1, '\0') + "b"}) {
    const Answer answer =
        invoke("backups_start", {{"config", {{"connectionId", connection_id_}, {"outputPath", path}}}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value.value("code", ""), "VALID_001");
    EXPECT_EQ(answer.value.value("message", ""),
              "outputPath must be a non-empty path without NUL characters");
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "a"));
  EXPECT_EQ(history(), Json::array());
}

TEST_F(BackupJobs, FailuresBeforeTheEngineWriteNoRow) {
  next_script();
  const Answer missing = invoke(
      "restores_start",
      {{"config", {{"connectionId", connection_id_}, {"inputPath", (dir_.path() / "nope.dump").string()}}}});
  EXPECT_EQ(missing.value.value("code", ""), "BACKUP_006");
  EXPECT_EQ(missing.value.value("message", ""),
            "Backup file not found: " + (dir_.path() / "nope.dump").string());
  const Answer unknown =
      invoke("backups_start", {{"config", {{"connectionId", "ghost"}, {"outputPath", "/tmp/x"}}}});
  EXPECT_EQ(unknown.value.value("code", ""), "CONN_002");
  EXPECT_EQ(unknown.value.at("context").at("connection_id"), "ghost");
  EXPECT_EQ(history(), Json::array());
}

TEST(ServerMajor, ParsesTheFirstVersionNumber) {
  EXPECT_EQ(parse_server_major("PostgreSQL 16.2 on x86_64-pc-linux-gnu"), 16u);
  EXPECT_EQ(parse_server_major("8.0.36"), 8u);
  EXPECT_EQ(parse_server_major("no digits"), std::nullopt);
  EXPECT_EQ(parse_server_major("99999999999.1"), std::nullopt);
}

}  // namespace
}  // namespace quillmere
