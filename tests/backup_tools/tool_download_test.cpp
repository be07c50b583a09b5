/*
 * Runs tool downloads from the command to the installed files: the peer serves a manifest and
 * archives, the service verifies, unpacks and installs them, and later checks look the tools up.
 * ToolDownloads holds the normal PostgreSQL manifest, while StoppedToolDownloads serves a slow
 * archive so that a transfer can be cut off halfway. The tests judge a download by its answer, its
 * progress events, and what is left in the tools folder and the temporary folder. Whatever the
 * peer is to serve must be published before the command is sent.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "backup_tools/tool_commands_fixture.h"
#include "services/backup_restore/backup_restore_service.h"
#include "services/services.h"
#include "support/archive_builder.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntry;

// The executables all print the given version, so the version a later check reports tells which
// bundle was installed. One test builds the same bundle again to learn its size, so equal input
// has to give an archive of equal length.
std::string pg_bundle(const std::string& version) {
  const std::string script = fmt::format("#!/bin/sh\necho 'pg_dump (PostgreSQL) {}'\n", version);
  return testing::build_tgz({{"pgsql/", "", ArchiveEntry::Kind::Directory, 0755},
                             {"pgsql/pg_dump", script, ArchiveEntry::Kind::File, 0755},
                             {"pgsql/pg_restore", script, ArchiveEntry::Kind::File, 0755},
                             {"pgsql/psql", script, ArchiveEntry::Kind::File, 0755}});
}

class ToolDownloads : public testing::ToolCommandsFixture {
 protected:
  // A manifest with PostgreSQL releases for 16 and 17, a 18 without the platform and a key that
  // is no number.
  void publish_postgres() {
    // The two releases differ in size as well as in version, so a status reply shows which of them
    // it was taken from.
    const std::string r16 =
        release_entry("pg16.tgz", pg_bundle("16.3"), "tgz", 41.5, {"pg_dump", "pg_restore", "psql"});
    const std::string r17 =
        release_entry("pg17.tgz", pg_bundle("17.1"), "tgz", 42.0, {"pg_dump", "pg_restore", "psql"});
    // Doubled braces are fmt's way to write a literal one, which leaves four places for the
    // entries. The entries under 18 and x are the valid one of 17, so only the wrong platform and
    // the key that is no number can rule them out.
    publish_manifest(fmt::format(
        R"({{"schemaVersion":1,"tools":{{"postgresql":{{"16":{{"macos-arm64":{}}},"17":{{"macos-arm64":{}}},"18":{{"linux-x64":{}}},"x":{{"macos-arm64":{}}}}}}}}})",
        r16, r17, r17, r17));
  }
  testing::Answer download(Json args) { return invoke("cli_tools_download", std::move(args)); }
  Json status(Json args) { return invoke("cli_tools_download_status", std::move(args)).value; }
};

TEST_F(ToolDownloads, ManifestBundleForAMajorIsFoundByTheNextCheck) {
  publish_postgres();
  const auto answer = download({{"databaseType", "postgresql"}, {"major", 16}});
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value, Json(nullptr));
  // The folder name carries the kind and the major, so several majors can be installed side by
  // side.
  const fs::path installed = tools_dir() / "postgresql-16" / "pg_dump";
  ASSERT_TRUE(fs::is_regular_file(installed));

  const auto check =
      invoke("cli_tools_check_installed", {{"databaseType", "postgresql"}, {"serverMajor", 16}});
  ASSERT_TRUE(check.ok) << check.value.dump();
  EXPECT_EQ(check.value.at("path"), installed.string());
  EXPECT_EQ(check.value.at("version"), "16.3");

  const std::vector<Json> events = download_events();
  // Five is the opening event, at least one with received bytes, and the three closing ones. The
  // number in the middle depends on how the body arrives, so there is only a lower bound, which
  // also keeps the subtraction below from wrapping around.
  ASSERT_GE(events.size(), 5u);
  // The opening event has no bytesTotal at all, while the closing three carry it.
  EXPECT_EQ(events.front().dump(),
            R"({"phase":"downloading","percent":0.0,"bytesDownloaded":0,"message":"Starting download..."})");
  const std::uint64_t size = pg_bundle("16.3").size();
  // Counted from the end, so the number of progress events before them does not matter. By then
  // the received and the total bytes both equal the archive's size.
  const Json tail = Json::array({events[events.size() - 3], events[events.size() - 2], events.back()});
  EXPECT_EQ(tail.dump(), Json::array({{{"phase", "extracting"},
                                       {"percent", 75.0},
                                       {"bytesDownloaded", size},
                                       {"bytesTotal", size},
                                       {"message", "Extracting archive..."}},
                                      {{"phase", "installing"},
                                       {"percent", 90.0},
                                       {"bytesDownloaded", size},
                                       {"bytesTotal", size},
                                       {"message", "Installing tools..."}},
                                      {{"phase", "done"},
                                       {"percent", 100.0},
                                       {"bytesDownloaded", size},
                                       {"bytesTotal", size},
                                       {"message", "Installed 3 tool(s) successfully"}}})
                             .dump());
  EXPECT_TRUE(fs::is_empty(tmp_.path()));  // the working directory went with the download
}

TEST_F(ToolDownloads, WithoutAMajorTheHighestReleaseIsInstalled) {
  publish_postgres();
  // 17 is the highest usable release: 18 has no build for this platform and x is not a number.
  ASSERT_TRUE(download({{"databaseType", "postgresql"}}).ok);
  EXPECT_TRUE(fs::exists(tools_dir() / "postgresql-17" / "pg_dump"));
  EXPECT_FALSE(fs::exists(tools_dir() / "postgresql-16"));
  // Found without a major too: the highest-numbered managed folder.
  const auto check = invoke("cli_tools_check_installed", {{"databaseType", "postgresql"}});
  EXPECT_EQ(check.value.at("version"), "17.1") << check.value.dump();

  // Without a major in the request the reply names the one it chose, as serverMajor 17, with the
  // size from that release's entry.
  EXPECT_EQ(
      status({{"databaseType", "postgresql"}}).dump(),
      R"({"downloadable":true,"databaseType":"postgresql","toolName":"pg_dump","version":"17","downloadSizeMb":42.0,"serverMajor":17})");
  EXPECT_EQ(status({{"databaseType", "postgresql"}, {"serverMajor", 16}}).at("downloadSizeMb"), 41.5);
  // A major the manifest lacks falls back to the built-in status, not to the other majors.
  EXPECT_EQ(
      status({{"databaseType", "postgresql"}, {"serverMajor", 99}}).dump(),
      R"({"downloadable":false,"databaseType":"postgresql","toolName":"pg_dump","version":"","installInstructions":"Install via Homebrew:\n  brew install postgresql@16\nThis includes pg_dump, pg_restore, and psql."})");
  // A download does not fall back as the status does: a major that is not in the manifest is an
  // error that names the major and the platform.
  const auto missing = download({{"databaseType", "postgresql"}, {"major", 99}});
  EXPECT_EQ(missing.value.value("code", ""), "BACKUP_010");
  EXPECT_EQ(missing.value.value("message", ""),
            "No downloadable postgresql 99 toolset for this platform (macos aarch64)");
}

// An archive whose body trickles in, so a download is still receiving when the test stops it.
class StoppedToolDownloads : public ToolDownloads {
 protected:
  // Replaces the fixture's usual releases with a single one for major 16, so both tests here ask
  // for that major.
  void SetUp() override {
    const std::string archive = pg_bundle("16.3");
    testing::PeerResponse slow;
    // Cuts the archive into pieces of 16 bytes. substr stops at the end of the string, so the last
    // piece may be shorter and no byte is lost.
    for (std::size_t at = 0; at < archive.size(); at += 16) slow.chunks.push_back(archive.substr(at, 16));
    slow.chunk_delay = std::chrono::milliseconds(500);
    peer_.script("/archives/slow.tgz", slow);
    // The digest need not match the archive, because these tests stop the download before the body
    // is complete.
    const Json release = {{"url", peer_.base_url() + "/archives/slow.tgz"},
                          {"sha256", std::string(64, '0')},
                          {"sizeMb", 1},
                          {"format", "tgz"},
                          {"binaries", {"pg_dump"}}};
    publish_manifest(R"({"schemaVersion":1,"tools":{"postgresql":{"16":{"macos-arm64":)" + release.dump() +
                     "}}}}");
  }
  // Starts the download on a thread of its own and returns once its first bytes have arrived.
  std::thread start_download(testing::Answer& answer) {
    // The thread writes the answer through a reference. The caller must keep that object alive and
    // may read it only after join.
    std::thread download([&] { answer = this->download({{"databaseType", "postgresql"}, {"major", 16}}); });
    // Polls up to 400 times with 25 milliseconds between, so it gives up after about ten seconds
    // instead of hanging.
    for (int i = 0; i < 400 && !receiving(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // An ASSERT cannot be used in a function that returns a value, and the thread has to be handed
    // back in any case so that the caller can join it.
    EXPECT_TRUE(receiving());
    return download;
  }
  // The opening event reports zero bytes, so only a count above zero proves that the body has
  // begun to arrive.
  bool receiving() {
    for (const Json& event : download_events())
      if (event.value("bytesDownloaded", 0) > 0) return true;
    return false;
  }
  // Used both for a download cut off halfway and for one refused from the start; the two must look
  // the same from outside.
  void expect_cancelled_and_nothing_left(const testing::Answer& answer) {
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(
        answer.value.dump(),
        R"({"code":"BACKUP_005","message":"postgresql tools download was cancelled","category":"BACKUP"})");
    EXPECT_FALSE(fs::exists(tools_dir() / "postgresql-16"));
    EXPECT_TRUE(fs::is_empty(tmp_.path()));  // the archive went with its working directory
  }
};

// The backup service's cancel stops a download that is still receiving (the archive's body would
// take many seconds more): it answers cancelled and leaves nothing.
TEST_F(StoppedToolDownloads, BackupsCancelStopsTheDownload) {
  testing::Answer answer;
  std::thread download = start_download(answer);
  const auto cancelled_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(invoke("backups_cancel").ok);
  // Waits for the command to return, since the answer is written by that thread.
  download.join();
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, std::chrono::seconds(10));
  expect_cancelled_and_nothing_left(answer);
}

// The exit stops a running download and waits for it to remove its working directory; a download
// asked for afterwards is cancelled before it fetches anything.
TEST_F(StoppedToolDownloads, TheExitStopsDownloadsAndRemovesTheirFiles) {
  testing::Answer answer;
  std::thread download = start_download(answer);
  // The deadline limits how long the exit may wait, and the result has to be true, so a download
  // that outlives it fails the test.
  EXPECT_TRUE(services_->backups->stop_for_exit(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
  EXPECT_TRUE(fs::is_empty(tmp_.path()));  // removed before the exit goes on
  download.join();
  expect_cancelled_and_nothing_left(answer);
  // Counted after the first download has ended, so any further request could only come from the
  // second one.
  const std::size_t requests = peer_.requests().size();
  expect_cancelled_and_nothing_left(this->download({{"databaseType", "postgresql"}, {"major", 16}}));
  EXPECT_EQ(peer_.requests().size(), requests);
}

TEST_F(ToolDownloads, ADigestMismatchInstallsNothing) {
  // Scripts a sound archive first and then changes only the digest in its entry. The manifest is
  // signed after the change, so its signature holds and the archive check is what fails.
  const std::string good = release_entry("pg16.tgz", pg_bundle("16.3"), "tgz", 1, {"pg_dump"});
  Json entry = Json::parse(good);
  entry["sha256"] = std::string(64, 'a');
  publish_manifest(R"({"schemaVersion":1,"tools":{"postgresql":{"16":{"macos-arm64":)" + entry.dump() +
                   "}}}}");
  const auto answer = download({{"databaseType", "postgresql"}, {"major", 16}});
  EXPECT_EQ(answer.value.value("code", ""), "BACKUP_010");
  // rfind with position 0 matches only at the start, which makes this a prefix test; the rest of
  // the message is left open.
  EXPECT_EQ(answer.value.value("message", "")
                .rfind("Downloaded postgresql 16 archive failed sha256 verification", 0),
            0u)
      << answer.value.dump();
  EXPECT_FALSE(fs::exists(tools_dir() / "postgresql-16"));
  EXPECT_TRUE(fs::is_empty(tmp_.path()));
}

TEST_F(ToolDownloads, UnreachableManifestLeavesTheBuiltInAnswers) {
  // The peer has no manifest: every manifest request gets 404.
  // A build without MongoDB's digest fetches nothing from its host.
  const auto mongodb = download({{"databaseType", "mongodb"}});
  EXPECT_EQ(mongodb.value.value("message", ""), "Automatic download is not available for mongodb");
  // Looks at every request made so far. One for the manifest may be among them, but none for
  // MongoDB's archive path.
  for (const auto& request : peer_.requests()) EXPECT_EQ(request.path.find("/tools/db/"), std::string::npos);
  const auto mysql = download({{"databaseType", "mysql"}});
  EXPECT_EQ(mysql.value.value("code", ""), "BACKUP_001");
  EXPECT_EQ(mysql.value.value("message", ""), "Automatic download is not available for mysql");
  // Asking for a major changes the error: BACKUP_010 for a toolset that cannot be found, against
  // BACKUP_001 above for a kind without automatic download.
  const auto with_major = download({{"databaseType", "mysql"}, {"major", 8}});
  EXPECT_EQ(with_major.value.value("code", ""), "BACKUP_010") << with_major.value.dump();

  // With no manifest to read, this reply comes from built-in values and names no server major.
  EXPECT_EQ(
      status({{"databaseType", "mongodb"}}).dump(),
      R"({"downloadable":true,"databaseType":"mongodb","toolName":"mongodump","version":"100.9.5","downloadSizeMb":70.0})");
  EXPECT_EQ(status({{"databaseType", "mysql"}}).at("installInstructions"),
            "Install via Homebrew:\n  brew install mysql-client\nThis includes mysqldump and mysql CLI.");
  EXPECT_EQ(status({{"databaseType", "mariadb"}}).at("installInstructions"),
            "Install via Homebrew:\n  brew install mariadb\nThis includes mariadb-dump and the mariadb CLI.");
  // The status compares the kind by its exact spelling. "PostgreSQL" with capitals is therefore
  // treated like sqlite, as a kind with the tool name "native", and is echoed as it was sent.
  for (const char* kind : {"sqlite", "PostgreSQL"}) {
    EXPECT_EQ(status({{"databaseType", kind}}).dump(),
              fmt::format(R"({{"downloadable":false,"databaseType":"{}","toolName":"native","version":""}})",
                          kind));
  }
}

TEST_F(ToolDownloads, MongodbToolsComeFromTheirOwnSource) {
  // The two files give no mode, so the 0755 checked below cannot be taken for granted from this
  // list. bsondump is there to show that executables outside the wanted set are passed over.
  publish_mongodb_archive(testing::build_zip(
      {{"mongodb-database-tools/", "", ArchiveEntry::Kind::Directory, 0755},
       {"mongodb-database-tools/bin/", "", ArchiveEntry::Kind::Directory, 0755},
       {"mongodb-database-tools/bin/mongodump", "#!/bin/sh\necho mongodump version: 100.9.5\n"},
       {"mongodb-database-tools/bin/bsondump", "other"}}));
  // A running copy of the old tool keeps its file: the new one is renamed into place.
  fs::create_directories(tools_dir());
  // The link shares its file with the old mongodump. Writing over the tool in place would change
  // both names, while a rename gives mongodump a new file and leaves "old" readable through the
  // link.
  const fs::path old_link = tools_dir() / "old-mongodump";
  {
    std::ofstream(tools_dir() / "mongodump") << "old";
    fs::create_hard_link(tools_dir() / "mongodump", old_link);
  }
  // The major has no effect on the place: these tools go straight into the tools folder and not
  // into one with a number.
  const auto answer = download({{"databaseType", "mongodb"}, {"major", 7}});
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  // One tool only: mongorestore is not in the archive, and bsondump is not counted.
  EXPECT_EQ(download_events().back().at("message"), "Installed 1 tool(s) successfully");
  struct stat info {};
  ASSERT_EQ(::stat((tools_dir() / "mongodump").c_str(), &info), 0);
  // The mask drops the file type, which st_mode holds in its higher bits, and leaves the
  // permissions.
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  EXPECT_FALSE(fs::exists(tools_dir() / "mongorestore"));
  EXPECT_FALSE(fs::exists(tools_dir() / "bsondump"));
  std::ifstream old(old_link);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "old");
  // Only the two leftover entries: no staged copy stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(tools_dir()), fs::directory_iterator()), 2);

  // Neither executable: nothing installed, and the kind must be exactly "mongodb".
  publish_mongodb_archive(testing::build_zip({{"readme.txt", "nothing"}}));
  // Publishing again also updated the expected digest, so this archive passes that check and fails
  // only on its contents.
  const auto empty = download({{"databaseType", "mongodb"}});
  EXPECT_EQ(empty.value.value("message", ""), "No MongoDB tools binaries found in the downloaded archive");
  const auto capitalised = download({{"databaseType", "MongoDB"}});
  EXPECT_EQ(capitalised.value.value("message", ""), "Automatic download is not available for MongoDB");
}

}  // namespace
}  // namespace quillmere
