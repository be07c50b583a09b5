/*
 * Runs SQL Server backup and restore jobs in process against a scripted TDS peer and checks the
 * statements that reach it. A test first calls serve, which starts a peer with the given rules and
 * stores a connection to it; jobs are then started through invoke. What the peer received is read
 * back from its transcript by statements, saw and received. Each serve replaces peer_ and
 * connection_id_, so the transcript readers and argument helpers refer to the latest one and must
 * not be used before it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/host_event_emitter.h"
#include "domain/download_config.h"
#include "peer/peer.h"
#include "providers/database/runtime/connection_pool.h"
#include "repositories/sqlite/storage.h"
#include "services/backup_restore/backup_restore_service.h"
#include "services/crypto/aes_gcm_credential_cipher.h"
#include "services/services.h"
#include "support/in_process_app.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::Answer;

json text_result(const std::string& column, const std::string& value) {
  return {{"results", {{{"columns", {{{"name", column}, {"type", "nvarchar(260)"}}}}, {"rows", {{value}}}}}}};
}

// rule is a by-value copy, so a reply body can be given a match or a prefix key without changing
// the caller's object.
json with(json rule, const char* key, const std::string& text) {
  rule[key] = text;
  return rule;
}

// A statement the server holds for a minute, until an attention comes.
json stalled(const std::string& prefix) {
  // A minute is longer than the 20 s wait for the batch and the 10 s wait for the job together, so
  // a job that ends in time was stopped and did not just run out.
  return {{"prefix", prefix}, {"stall_ms", 60000}, {"attention", "ack"}};
}

// The backup service with its own engines, on a SQL Server connection to the scripted TDS peer.
class MssqlJobs : public ::testing::Test {
 protected:
  // Members are built in declaration order, so dir_ exists before storage_ opens its file there.
  // All of them, app_ included, are ready when the constructor body runs.
  MssqlJobs() : storage_(Storage::open(dir_.path() / "quillmere.db")) {
    auto clock = std::make_shared<testing::ManualClock>();
    auto pool = std::make_shared<ConnectionPool>(factory_provider_builder(dir_.path().string()), clock);
    pool->set_emitter(std::make_shared<app::HostEventEmitter>(app_.handle()));
    services_ = std::make_shared<services::Services>(services::services_new(
        storage_, std::make_shared<AesGcmCredentialCipher>(Key32{}), nullptr, pool, clock, dir_.path(),
        std::make_shared<const DownloadConfig>(DownloadConfig{dir_.path(), {}, {}})));
    app_.handle().manage(services_);
  }

  void serve(json rules) {
    // serve({}) passes a null value, which push_back turns into an array. The caller's rules stay
    // ahead of these two general ones, with the catch-all last.
    rules.push_back(with(text_result("x", "1"), "match", "SELECT 1"));
    rules.push_back(with(json{{"done_counts", {1}}}, "match", "*"));
    json connection = {{"login", {{"user", "qm"}, {"password", "qmpass"}}},
                       {"prelogin", {{"encryption", "not_supported"}}},
                       {"rules", rules}};
    // A new peer brings its own transcript, so a later case does not see the statements of an
    // earlier one.
    peer_ = std::make_unique<tdspeer::TdsPeer>(json{{"connections", {connection}}});
    const Json form = {{"name", "SQL Server " + std::to_string(++served_)},
                       {"type", "mssql"},
                       {"config",
                        {{"type", "mssql"},
                         {"host", "127.0.0.1"},
                         {"port", peer_->port()},
                         {"database", "sales"},
                         {"ssl", {{"mode", "disable"}}},
                         {"auth", {{"type", "password"}, {"username", "qm"}, {"password", "qmpass"}}}}}};
    const Answer created = invoke("connections_create", {{"data", form}});
    // On failure this leaves serve only; the calling test goes on with connection_id_ unchanged.
    ASSERT_TRUE(created.ok) << created.value.dump();
    connection_id_ = created.value.value("id", "");
  }
  Answer invoke(const std::string& command, Json args = Json::object()) { return app_.invoke(command, args); }
  std::vector<std::string> statements() const {
    std::vector<std::string> out;
    for (const auto& e : peer_->transcript()) {
      // Leaves out SELECT 1, so callers that compare the list or take its last entry see only the
      // other batches, in transcript order.
      if (e.value("event", "") == "batch" && e.value("text", "") != "SELECT 1") out.push_back(e["text"]);
    }
    return out;
  }
  bool saw(const std::string& event, const std::string& prefix = "") const {
    for (const auto& e : peer_->transcript()) {
      // The empty default prefix matches any text, even for an event that has none, as when
      // looking for an attention.
      if (e.value("event", "") == event && e.value("text", "").starts_with(prefix)) return true;
    }
    return false;
  }
  // Waits until the peer has received a batch starting with `prefix`.
  bool received(const std::string& prefix) const {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!saw("batch", prefix)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  Json backup_args(const fs::path& output) {
    return {
        {"config", {{"connectionId", connection_id_}, {"outputPath", output.string()}, {"serverMajor", 16}}}};
  }
  Json restore_args(const fs::path& input) {
    return {
        {"config", {{"connectionId", connection_id_}, {"inputPath", input.string()}, {"serverMajor", 16}}}};
  }

  testing::TempDir dir_;
  std::shared_ptr<Storage> storage_;
  std::shared_ptr<services::Services> services_;
  testing::InProcessApp app_;
  std::unique_ptr<tdspeer::TdsPeer> peer_;
  std::string connection_id_;
  int served_ = 0;
};

// The server writes the .bak where the user said: the path goes to it as given, never a staging
// name of this machine's.
TEST_F(MssqlJobs, TheServerIsToldThePathTheUserNamed) {
  serve({});
  const fs::path output = dir_.path() / "nightly" / "sales.bak";
  const Answer answer = invoke("backups_start", backup_args(output));
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(statements(), (std::vector<std::string>{"BACKUP DATABASE [sales] TO DISK = N'" + output.string() +
                                                    "' WITH INIT"}));
  // The peer writes no file: the job says where the .bak is, and claims no file here.
  EXPECT_FALSE(answer.value.contains("outputPath"));
  EXPECT_TRUE(answer.value.value("warning", "")
                  .starts_with("Backup succeeded, but the .bak is on the SQL "
                               "Server's own filesystem"));
  // The test does not make nightly itself, and directory_iterator throws on a missing directory,
  // so the job must have made it and left it empty.
  for (const auto& entry : fs::directory_iterator(dir_.path() / "nightly")) {
    ADD_FAILURE() << "left here: " << entry.path();
  }
}

// A cancel, the program's exit and the connection's delete each stop a BACKUP or RESTORE the
// server holds: the attention reaches the server and the job answers cancelled within the bound.
TEST_F(MssqlJobs, CancelExitAndDeleteStopTheServersStatement) {
  const fs::path input = dir_.path() / "in.bak";
  std::ofstream(input) << "bak";
  enum class Stop { Cancel, Exit, Delete };
  struct Case {
    Stop stop;
    bool restore;
  };
  for (const Case c : {Case{Stop::Cancel, false}, Case{Stop::Cancel, true}, Case{Stop::Delete, false},
                       Case{Stop::Exit, true}}) {
    // Numbers the cases in failure output: cancelled backup 0, cancelled restore 1, restore at
    // exit 3, backup with its connection deleted 4.
    SCOPED_TRACE(static_cast<int>(c.stop) * 2 + static_cast<int>(c.restore));
    // The header query has its own rule and is answered without a stall; the prefix RESTORE
    // DATABASE does not match it, so only the restore proper is held.
    serve({with(text_result("DatabaseName", "sales"), "prefix", "RESTORE HEADERONLY"),
           stalled("BACKUP DATABASE"), stalled("RESTORE DATABASE")});
    const fs::path output = dir_.path() / "held.bak";
    // invoke returns only when the job is over, so it needs its own thread. If an ASSERT below
    // leaves the test early, the future's destructor waits for that thread, and output, declared
    // earlier, is still alive for it.
    auto job = std::async(std::launch::async, [&] {
      return c.restore ? invoke("restores_start", restore_args(input))
                       : invoke("backups_start", backup_args(output));
    });
    ASSERT_TRUE(received(c.restore ? "RESTORE DATABASE" : "BACKUP DATABASE"));
    const auto stopped = std::chrono::steady_clock::now();
    if (c.stop == Stop::Cancel) {
      EXPECT_TRUE(invoke("backups_cancel").ok);
    } else if (c.stop == Stop::Delete) {
      EXPECT_TRUE(invoke("connections_delete", {{"id", connection_id_}}).ok);
    } else {
      EXPECT_TRUE(services_->backups->stop_for_exit(std::chrono::steady_clock::now() + 5s));
    }
    // Checked before get, which would block without limit. This outer bound is 10 s; the next line
    // sets the stricter 5 s, counted from the stop.
    ASSERT_EQ(job.wait_for(10s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 5s);
    const Answer answer = job.get();
    // A stopped job gives an ok answer marked cancelled, not an error.
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value.at("cancelled"), true);
    EXPECT_TRUE(saw("attention"));
    // A stopped restore brings the database back online.
    if (c.restore) {
      EXPECT_EQ(statements().back(), "ALTER DATABASE [sales] SET ONLINE");
    }
    if (c.stop == Stop::Exit) break;  // the service now refuses new downloads; nothing runs after it
  }
}

}  // namespace
}  // namespace quillmere
