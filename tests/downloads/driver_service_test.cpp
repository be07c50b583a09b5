/*
 * Drives DriverService from request to installed library, with a local HTTP peer in place of the
 * download host and a signer whose public key the service is given. A download fetches the
 * manifest and its signature, then the archive, and extracts and installs it under tools in the
 * root folder, while progress reaches the recorder through the connection pool's emitter. TMPDIR
 * points at a folder of the test's own, so leftover working directories can be seen. Tests that
 * stop a running download start it on another thread and wait for an observable sign of progress
 * before they act.
 */
#include "services/driver/driver_service.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "domain/events/event_emitter.h"
#include "peers/http_peer.h"
#include "providers/database/provider_registry.h"
#include "providers/database/runtime/connection_pool.h"
#include "support/archive_builder.h"
#include "support/ed25519_signer.h"
#include "support/expect_app_error.h"
#include "support/fake_provider.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using testing::expect_app_error;

// Keeps every "driver://download-progress" payload.
class ProgressRecorder : public EventEmitter {
 public:
  // Typed events are dropped; only those sent by name through emit_json are looked at.
  bool emit(AppEvent, const Json&) const override { return true; }
  bool emit_json(std::string_view name, const Json& payload) const override {
    std::lock_guard lock(mutex_);
    if (name == "driver://download-progress") events_.push_back(payload);
    return true;
  }
  // Returns a copy made under the lock, since a download may still be emitting on another thread.
  // A test can keep it and compare it with a later one.
  std::vector<Json> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  // Both members are mutable because the emit functions they serve are const.
  mutable std::mutex mutex_;
  mutable std::vector<Json> events_;
};

// Needs the Oracle client library, as the Oracle provider does.
class OracleLikeProvider : public testing::FakeProvider {
 public:
  using FakeProvider::FakeProvider;
  std::optional<DriverRequirement> client_library_location() const override { return describe(23); }
  // Shared by the provider and its registration, so both describe the same requirement. The last
  // field is true for major 23 alone, which is why status reports 19 as not distributable.
  static DriverRequirement describe(std::uint32_t major) {
    return DriverRequirement{"oracle-instantclient",
                             {"ORACLE_HOME", "DYLD_LIBRARY_PATH", "LD_LIBRARY_PATH", "PATH"},
                             {"libclntsh.dylib"},
                             major,
                             true,
                             major == 23};
  }
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class DriverServiceTest : public ::testing::Test {
 protected:
  DriverServiceTest()
      : registry({ProviderRegistration{DatabaseType::Oracle,
                                       [this](ProviderBuild) -> std::unique_ptr<DatabaseProvider> {
                                         // Runs when a provider is built, not when the registry
                                         // is, and reads script through the captured fixture at
                                         // that time.
                                         return std::make_unique<OracleLikeProvider>(script,
                                                                                     ProviderEngine::Oracle);
                                       },
                                       &OracleLikeProvider::describe,
                                       {19, 11, 23}}}) {
    // Working directories land in a folder of the test's, where they can be counted.
    saved_tmpdir = getenv("TMPDIR") ? std::optional<std::string>(getenv("TMPDIR")) : std::nullopt;
    // Set before the service exists, so its working directories are created in this folder. The
    // variable holds for the whole process, hence the saved value that the destructor puts back.
    setenv("TMPDIR", tmp.path().c_str(), 1);
    // The service is handed the pool and not the recorder, so progress can be observed only if the
    // pool has its emitter.
    pool->set_emitter(recorder);
    // The signer's own public key goes into the configuration, which is what makes manifests
    // signed by publish() verify.
    auto config = std::make_shared<const DownloadConfig>(
        DownloadConfig{root.path(), peer.base_url() + "/drivers",
                       std::vector<std::uint8_t>(signer.public_key().begin(), signer.public_key().end())});
    service = std::make_unique<DriverService>(config, pool, clock, registry);
  }
  ~DriverServiceTest() override {
    if (saved_tmpdir) {
      setenv("TMPDIR", saved_tmpdir->c_str(), 1);
    } else {
      // A variable that was not set before is removed again rather than left with a value.
      unsetenv("TMPDIR");
    }
  }

  // Publishes the manifest for oracle-instantclient 23 and `archive` as its zip.
  void publish(const std::string& archive, testing::PeerResponse archive_answer = {}) {
    // Doubled braces are fmt's escape for a literal brace; the two plain pairs take the peer's
    // address and the archive's digest. The manifest lists sqlplus, yet the tests install and miss
    // libclntsh.dylib, so the names to install come from the driver requirement and not from this
    // list.
    const std::string manifest = fmt::format(
        R"({{"schemaVersion":1,"tools":{{"oracle-instantclient":{{"23":{{"macos-arm64":{{"url":"{}/archives/ic.zip","sha256":"{}","sizeMb":1,"format":"zip","binaries":["sqlplus"]}}}}}}}}}})",
        peer.base_url(), testing::sha256_hex(archive));
    peer.script("/drivers/oracle-instantclient/manifest.json", testing::peer_ok(manifest));
    // The signature covers the exact manifest text, so it must be made after the address and
    // digest are filled in.
    peer.script("/drivers/oracle-instantclient/manifest.json.sig", testing::peer_ok(signer.sign(manifest)));
    // An answer without chunks gets the archive as one chunk. A caller's own chunks must join up
    // to the same archive, because the digest was computed from it.
    if (archive_answer.chunks.empty()) archive_answer.chunks = {archive};
    peer.script("/archives/ic.zip", archive_answer);
  }

  // The library lies inside a lone top folder, which installation strips, so it ends up directly
  // in the slot.
  static std::string client_zip(const std::string& content = "client library") {
    return testing::build_zip({{"instantclient_23_3/", "", testing::ArchiveEntry::Kind::Directory, 0755},
                               {"instantclient_23_3/libclntsh.dylib", content}});
  }

  // The folder name joins the tool name and the major version, so each major has its own slot.
  fs::path slot() const { return root.path() / "tools" / "oracle-instantclient-23"; }
  bool tmp_is_empty() const { return fs::is_empty(tmp.path()); }

  testing::TempDir root;
  testing::TempDir tmp;
  std::optional<std::string> saved_tmpdir;
  testing::HttpPeer peer;
  testing::Ed25519Signer signer;
  std::shared_ptr<testing::FakeProviderScript> script = std::make_shared<testing::FakeProviderScript>();
  // Members are initialised in this order, whatever the constructor's list says: script exists
  // before the registry whose builder uses it, and root and clock before the pool. The service
  // comes last and is destroyed first, while all it was given still exists.
  ProviderRegistry registry;
  std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>();
  std::shared_ptr<ProgressRecorder> recorder = std::make_shared<ProgressRecorder>();
  std::shared_ptr<ConnectionPool> pool =
      std::make_shared<ConnectionPool>(factory_provider_builder(root.path().string()), clock);
  std::unique_ptr<DriverService> service;
};

TEST_F(DriverServiceTest, KindsAndMajorsWithoutADownloadableDriver) {
  expect_app_error([&] { service->download(DatabaseType::Postgresql, std::nullopt); },
                   AppErrorKind::DRIVER_001, "postgresql needs no runtime-downloaded driver");
  expect_app_error([&] { service->download(DatabaseType::Oracle, 12); }, AppErrorKind::DRIVER_001,
                   "oracle does not support runtime driver version 12");
  // Both refusals are decided from the registry, before anything is requested.
  EXPECT_TRUE(peer.requests().empty());
}

TEST_F(DriverServiceTest, StatusFollowsItsTable) {
  struct Case {
    DatabaseType type;
    std::optional<std::uint32_t> variant;
    bool required, distributable;
  };
  // Status describes where download refuses: Oracle 12 is not a registered major, yet it is
  // answered as required and not distributable. For a kind without a driver the variant changes
  // nothing.
  const Case cases[] = {{DatabaseType::Mysql, std::nullopt, false, false},
                        {DatabaseType::Mysql, 23, false, false},
                        {DatabaseType::Oracle, 19, true, false},
                        {DatabaseType::Oracle, 12, true, false},
                        {DatabaseType::Oracle, 23, true, true},
                        {DatabaseType::Oracle, std::nullopt, true, true}};
  for (const auto& c : cases) {
    const DriverStatus status = service->status(c.type, c.variant, std::nullopt);
    EXPECT_EQ(status.required, c.required);
    EXPECT_FALSE(status.present);
    EXPECT_FALSE(status.location);
    EXPECT_EQ(status.distributable, c.distributable);
  }
}

TEST_F(DriverServiceTest, AUserFolderIsTrimmedAndSearchedWithItsLibSubfolder) {
  EXPECT_FALSE(service->status(DatabaseType::Oracle, 19, "   ").present);
  const testing::TempDir user;
  EXPECT_FALSE(service->status(DatabaseType::Oracle, 19, user.path().string()).present);  // never an error
  // The library is placed in lib and not in the folder given, so the location reported below must
  // be the subfolder where it was found.
  user.write_file("lib/libclntsh.dylib", "x");
  const DriverStatus status = service->status(DatabaseType::Oracle, 19, "  " + user.path().string() + " ");
  EXPECT_TRUE(status.present);
  ASSERT_TRUE(status.location);
  EXPECT_EQ(status.location->source, DriverSource::User);
  EXPECT_EQ(status.location->dir, (user.path() / "lib").string());
}

TEST_F(DriverServiceTest, AFullDownloadReportsEveryMilestoneAndInstallsTheLibrary) {
  const std::string archive = client_zip();
  testing::PeerResponse answer;
  // Two chunks cut at byte 100 give the peer two pieces to send; joined they are the published
  // archive.
  answer.chunks = {archive.substr(0, 100), archive.substr(100)};
  publish(archive, answer);

  const DriverStatus status = service->download(DatabaseType::Oracle, std::nullopt);
  EXPECT_TRUE(status.required);
  EXPECT_TRUE(status.present);
  ASSERT_TRUE(status.location);
  EXPECT_EQ(status.location->source, DriverSource::Managed);
  EXPECT_EQ(status.location->dir, slot().string());
  EXPECT_EQ(read_file(slot() / "libclntsh.dylib"), "client library");
  EXPECT_EQ(fs::status(slot() / "libclntsh.dylib").permissions(), fs::perms(0755));

  // The start, one event per chunk as it arrived (the two pieces may come as one), the milestones.
  const auto events = recorder->events();
  ASSERT_GE(events.size(), 5U);
  ASSERT_LE(events.size(), 6U);
  // One start event comes before the chunks and three milestones after them, so the last chunk is
  // fourth from the end. With 6 events that is index 2, with 5 it is index 1.
  const std::size_t last_chunk = events.size() - 4;
  const std::uint64_t size = archive.size();
  // Comparing the text also fixes the order of the keys and shows that bytesTotal is left out
  // while the size is unknown.
  EXPECT_EQ(
      events[0].dump(),
      R"({"engine":"oracle","major":23,"phase":"downloading","percent":0.0,"bytesDownloaded":0,"message":"Starting download..."})");
  for (std::size_t i = 1; i <= last_chunk; ++i) {
    EXPECT_EQ(events[i]["phase"], "downloading");
    EXPECT_EQ(events[i]["bytesTotal"], size);
  }
  EXPECT_EQ(events[last_chunk]["percent"], 70.0);
  EXPECT_EQ(events[last_chunk]["bytesDownloaded"], size);
  // The milestones continue from the 70 percent that receiving the body ends at.
  const std::pair<const char*, double> milestones[] = {{"extracting", 75}, {"installing", 90}, {"done", 100}};
  for (std::size_t i = 0; i < 3; ++i) {
    const Json& event = events[last_chunk + 1 + i];
    EXPECT_EQ(event["phase"], milestones[i].first);
    EXPECT_EQ(event["percent"], milestones[i].second);
    EXPECT_EQ(event["bytesDownloaded"], size);
    EXPECT_EQ(event["bytesTotal"], size);
  }
  EXPECT_EQ(events[last_chunk + 1]["message"], "Extracting driver...");
  EXPECT_EQ(events[last_chunk + 2]["message"], "Installing driver...");
  EXPECT_EQ(events[last_chunk + 3]["message"], "Installed 1 driver file(s) successfully");
  // The working directory must be gone after a success as well as after a failure.
  EXPECT_TRUE(tmp_is_empty());
  EXPECT_EQ(peer.requests()[0].path, "/drivers/oracle-instantclient/manifest.json");
}

TEST_F(DriverServiceTest, NoEventBeforeTheManifestVerifies) {
  peer.script("/drivers/oracle-instantclient/manifest.json", testing::peer_ok("{}"));
  // The signature is genuine but made for a text with one more space, so the check has to be on
  // the exact bytes received.
  peer.script("/drivers/oracle-instantclient/manifest.json.sig", testing::peer_ok(signer.sign("{} ")));
  expect_app_error([&] { service->download(DatabaseType::Oracle, 23); }, AppErrorKind::DRIVER_002,
                   "Manifest signature verification failed");
  EXPECT_TRUE(recorder->events().empty());
}

TEST_F(DriverServiceTest, ABadArchiveStopsTheEventsAndKeepsTheOldSlot) {
  fs::create_directories(slot());
  root.write_file("tools/oracle-instantclient-23/libclntsh.dylib", "old");
  // The archive is well formed and matches its published digest, so the failure comes only when
  // installation looks for the library.
  const std::string archive = testing::build_zip({{"readme", "no library here"}});
  publish(archive);
  expect_app_error([&] { service->download(DatabaseType::Oracle, std::nullopt); }, AppErrorKind::DRIVER_002,
                   "Binary 'libclntsh.dylib' missing from the top level of the downloaded bundle");
  const auto events = recorder->events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["phase"], "installing");  // nothing after the failure
  EXPECT_EQ(read_file(slot() / "libclntsh.dylib"), "old");
  EXPECT_TRUE(tmp_is_empty());
  // The key is free again.
  EXPECT_THROW(service->download(DatabaseType::Oracle, 23), AppError);
  const auto again = recorder->events();
  // More events than before show that the second attempt really ran; a key still held would have
  // been refused before the start event.
  EXPECT_GT(again.size(), events.size());
  EXPECT_EQ(again.back()["phase"], "installing");
}

TEST_F(DriverServiceTest, OneDownloadPerKeyAndACancelEndsItWithoutTrace) {
  fs::create_directories(slot());
  root.write_file("tools/oracle-instantclient-23/libclntsh.dylib", "old");
  const std::string archive = client_zip();
  testing::PeerResponse slow;
  slow.chunks = {archive.substr(0, 10), archive.substr(10)};
  // The pause is much longer than the 10 seconds waited below, so a download that finishes in time
  // was interrupted and did not simply run to its end.
  slow.chunk_delay = std::chrono::seconds(30);
  publish(archive, slow);

  // The async policy is needed: a deferred call would not run until get(), and the wait for events
  // below would time out.
  auto first =
      std::async(std::launch::async, [&] { return service->download(DatabaseType::Oracle, std::nullopt); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits for the second event, the first chunk, so that the cancel meets a download in the middle
  // of its body. The deadline turns a stuck download into a failed assertion instead of an endless
  // loop.
  while (recorder->events().size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(recorder->events().size(), 2U);  // the start and the first chunk

  // The running download named no version and this one names 23; they collide because a missing
  // version is resolved to 23 before the key is formed.
  expect_app_error([&] { service->download(DatabaseType::Oracle, 23); }, AppErrorKind::DRIVER_002,
                   "A oracle driver download is already in progress");
  service->cancel(DatabaseType::Oracle, 19);  // another key: nothing happens
  service->cancel(DatabaseType::Oracle, 23);
  ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  expect_app_error([&] { first.get(); }, AppErrorKind::DRIVER_003, "oracle driver download was cancelled");
  // The count has not moved since the first chunk: a cancel is told through the error, not through
  // an event.
  EXPECT_EQ(recorder->events().size(), 2U);
  EXPECT_EQ(read_file(slot() / "libclntsh.dylib"), "old");
  EXPECT_TRUE(tmp_is_empty());
  service->cancel(DatabaseType::Oracle, std::nullopt);  // nothing running: no effect
  service->cancel(DatabaseType::Postgresql, std::nullopt);
}

TEST_F(DriverServiceTest, ACancelWhileTheManifestArrivesEndsItBeforeAnyEvent) {
  testing::PeerResponse slow;
  // Here the manifest itself stalls after its first byte, so the download is held before it has
  // anything to verify.
  slow.chunks = {"{", "}"};
  slow.chunk_delay = std::chrono::seconds(30);
  peer.script("/drivers/oracle-instantclient/manifest.json", slow);
  auto download = std::async(std::launch::async, [&] { return service->download(DatabaseType::Oracle, 23); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // No event can be waited for at this stage, so the request arriving at the peer is the sign that
  // the download is under way.
  while (peer.requests().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A cancel without a version reaches the download started for 23, as the default resolves to the
  // same key.
  service->cancel(DatabaseType::Oracle, std::nullopt);
  ASSERT_EQ(download.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  expect_app_error([&] { download.get(); }, AppErrorKind::DRIVER_003, "oracle driver download was cancelled");
  EXPECT_TRUE(recorder->events().empty());
  EXPECT_TRUE(tmp_is_empty());
}

// The exit stops a download still receiving and waits until its working directory is gone; one
// asked for afterwards is cancelled before any request.
TEST_F(DriverServiceTest, TheExitStopsDownloadsAndRemovesTheirFiles) {
  const std::string archive = client_zip();
  testing::PeerResponse slow;
  slow.chunks = {archive.substr(0, 10), archive.substr(10)};
  slow.chunk_delay = std::chrono::seconds(30);
  publish(archive, slow);
  auto download =
      std::async(std::launch::async, [&] { return service->download(DatabaseType::Oracle, std::nullopt); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (recorder->events().size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(recorder->events().size(), 2U);
  // The answer is true when the downloads have ended before the deadline.
  EXPECT_TRUE(service->stop_for_exit(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
  // Checked before the future is waited for, so the removal must be complete when stop_for_exit
  // returns.
  EXPECT_TRUE(tmp_is_empty());
  ASSERT_EQ(download.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  expect_app_error([&] { download.get(); }, AppErrorKind::DRIVER_003, "oracle driver download was cancelled");
  // Counted after the first download has ended, so a difference could come only from the one asked
  // for next.
  const std::size_t requests = peer.requests().size();
  expect_app_error([&] { service->download(DatabaseType::Oracle, 23); }, AppErrorKind::DRIVER_003,
                   "oracle driver download was cancelled");
  EXPECT_EQ(peer.requests().size(), requests);
  EXPECT_FALSE(fs::exists(slot()));
}

}  // namespace
}  // namespace quillmere
