/*
 * Runs the CockroachDB engine's backup and restore against a scripted PostgreSQL wire peer and a
 * stub docker command, so neither a cluster nor a container is needed. cluster_script fixes the
 * peer's answers, the fixture's helpers pass the peer's URL to the engine, and the tests then
 * compare the result with the statements in the peer's log and the runs in the stub's log. Job
 * waits use a manual clock, so polling costs no real time. The fixture's cancel flag goes into the
 * engine calls and stays raised once a test sets it.
 */
#include "providers/backup_restore/clients/cockroachdb/cockroach_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "backup_restore/cockroach_timing.h"
#include "backup_restore/docker_stub.h"
#include "domain/connections/connection_config.h"
#include "postgres/pg_wire_peer.h"
#include "support/expect_app_error.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The server side of one engine call: detached jobs get id 7, whose SHOW JOB answers `statuses`
// poll after poll; the backup collection holds `sources`, the cluster `databases`.
Json cluster_script(const Json& statuses, const Json& sources = Json::parse(R"([["shop"], ["shop"]])"),
                    const Json& databases = Json::parse(R"([["shop"]])")) {
  Json rules = Json::parse(R"([
    {"match": "^(BACKUP|RESTORE) DATABASE .* WITH DETACHED", "columns": [["job_id", 20]], "rows": [[7]]},
    {"match": "^SHOW JOB 7$", "columns": [["status", 25], ["error", 25]]},
    {"match": "SHOW BACKUP FROM LATEST", "columns": [["database_name", 25]]},
    {"match": "SHOW DATABASES", "columns": [["database_name", 25]]},
    {"match": "^(DROP|ALTER) DATABASE", "tag": "OK"},
    {"match": "^CANCEL JOB", "tag": "OK"}])");
  // The answers are filled in by position, so a rule added above these three must shift the
  // indexes. The default sources name shop twice, which makes the successful restores also show
  // that a repeated name counts as one database.
  rules[1]["sequence"] = statuses;
  rules[2]["rows"] = sources;
  rules[3]["rows"] = databases;
  Json script = Json::object();
  script["rules"] = rules;
  return script;
}

// A job is seen running on the first poll and succeeded on the second, so the engine has to poll
// more than once.
const Json kSucceeds = Json::parse(R"([[["running", null]], [["succeeded", null]]])");
// The job fails on its first poll, and "boom" must reach the caller as "CockroachDB job 7 failed:
// boom".
const Json kFails = Json::parse(R"([[["failed", "boom"]]])");

// Tests compare this text in full, so a change of the engine's wording has to be repeated here.
// The adjacent literals join into one string.
std::string node_message(const std::string& uri) {
  return "Backup succeeded, but the SST directory is on the CockroachDB node at '" + uri +
         "', not on this machine. For a local single-node Docker cluster, enable \"Copy backup from the "
         "container "
         "to this host\" (and set the container name) to pull the collection here. Otherwise the backup "
         "stays on the "
         "node - retrieve it there.";
}

class CockroachEngine : public ::testing::Test {
 protected:
  CockroachEngine() { connection_.database = "shop"; }

  // Writes one byte to the manifest and three to the data file, which gives the 4 bytes expected
  // as file_size after a copy. Both streams are temporaries, so the content is flushed and closed
  // by the end of each statement.
  void add_container_collection(const std::string& relative) {
    const auto dir = docker_.container_file("qm-cockroach", "/cockroach/cockroach-data/extern/" + relative);
    fs::create_directories(dir / "data");
    std::ofstream(dir / "BACKUP_MANIFEST") << "m";
    std::ofstream(dir / "data/1.sst") << "abc";
  }
  // Joins each run's arguments with single spaces, so expected calls read like command lines. An
  // argument that itself holds a space looks like two here.
  Lines docker_calls() const {
    Lines calls;
    for (const auto& run : docker_.runs()) {
      std::string call;
      for (const auto& arg : run) call += (call.empty() ? "" : " ") + arg;
      calls.push_back(call);
    }
    return calls;
  }
  // Matches whole lines, so a statement with extra text at its end does not count as logged.
  static bool logged(const Lines& log, const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  BackupResult backup(testing::PgWirePeer& peer, const BackupConfig& config) {
    return engine_.backup(config, peer.url(), connection_, nullptr, cancel_);
  }
  BackupResult restore(testing::PgWirePeer& peer, const std::string& target, bool overwrite,
                       const std::string& collection = "daily") {
    // The input path is a filler: the data comes from the server-side collection, and a later test
    // asserts that this engine reads no local file.
    RestoreConfig config{.input_path = "ignored", .database = target};
    config.cockroachdb = CockroachdbRestoreOptions{.collection = collection, .overwrite = overwrite};
    return engine_.restore(config, peer.url(), connection_, nullptr, cancel_);
  }

  testing::TempDir home_;
  testing::DockerStub docker_;
  testing::CockroachTiming time_;
  // Must stay below time_: the timing handed over holds a pointer to that object, which therefore
  // has to be built first and destroyed last.
  CockroachBackupEngine engine_{time_.timing()};
  ConnectionConfig connection_;
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(CockroachEngine, BackupWritesANewCollectionThatStaysOnTheNode) {
  testing::PgWirePeer peer(cluster_script(kSucceeds));
  // The quote in the name must come out doubled inside the quoted identifier, as "Sales-""DB".
  connection_.database = "Sales-\"DB";
  const auto result = backup(peer, BackupConfig{.output_path = (home_.path() / "out").string()});
  ASSERT_TRUE(result.remote_location);
  const std::string uri = *result.remote_location;
  // No collection was configured, so the engine makes up a name whose last 36 characters are
  // lowercase hex digits and hyphens, the shape of a UUID.
  EXPECT_TRUE(std::regex_match(uri, std::regex("nodelocal://1/quillmere-backup-[0-9a-f-]{36}"))) << uri;
  EXPECT_EQ(result.warning, node_message(uri));
  EXPECT_FALSE(result.output_path);
  EXPECT_TRUE(logged(peer.log(), "execute BACKUP DATABASE \"Sales-\"\"DB\" INTO '" + uri +
                                     "' AS OF SYSTEM TIME '-10s' WITH DETACHED"));
  EXPECT_EQ(docker_calls(), (Lines{"ps --format {{.Names}}\t{{.Ports}}"}));  // a local node: its container?
}

TEST_F(CockroachEngine, CopyToHostPullsTheCollectionThroughAStagingFolder) {
  testing::PgWirePeer peer(cluster_script(kSucceeds));
  add_container_collection("daily/2024");
  const auto out = home_.path() / "pulled";
  BackupConfig config{.output_path = out.string()};
  config.cockroachdb = CockroachdbBackupOptions{
      .copy_to_host = true, .docker_container_name = "qm-cockroach", .collection = "daily/2024"};
  const auto result = backup(peer, config);
  EXPECT_EQ(result.warning, std::nullopt);
  EXPECT_EQ(result.output_path, out.string());
  // The manifest's 1 byte plus the 3 in data/1.sst: files in subfolders are counted too.
  EXPECT_EQ(result.file_size, 4u);
  EXPECT_TRUE(fs::exists(out / "BACKUP_MANIFEST"));
  const auto calls = docker_calls();
  // A configured container name makes the `docker ps` lookup unnecessary, leaving the copy as the
  // single run.
  ASSERT_EQ(calls.size(), 1u);
  // The copy goes to a staging folder beside the output, not into the output itself. Only the
  // start is compared, because the folder's suffix is not fixed.
  EXPECT_TRUE(calls[0].starts_with("cp qm-cockroach:/cockroach/cockroach-data/extern/daily/2024 " +
                                   home_.path().string() + "/quillmere-stage-"))
      << calls[0];

  const auto again = backup(peer, config);  // the output exists now: left alone
  EXPECT_EQ(again.warning,
            "Copy-to-host was skipped: the output path '" + out.string() +
                "' already exists. Quillmere will not delete or overwrite it. Choose a new, empty "
                "destination to pull the collection here; the backup stayed server-side at "
                "'nodelocal://1/daily/2024'.");
  EXPECT_FALSE(again.output_path);
  // Looks at the output's parent after both backups: neither the pulled nor the skipped copy may
  // leave a staging folder behind.
  for (const auto& entry : fs::directory_iterator(home_.path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("quillmere-stage-")) << entry.path();
}

TEST_F(CockroachEngine, ContainerNamesAreCheckedAndOnlyTheKnownOneIsCopied) {
  testing::PgWirePeer peer(cluster_script(kSucceeds));
  BackupConfig config{.output_path = (home_.path() / "out").string()};
  config.cockroachdb = CockroachdbBackupOptions{
      .copy_to_host = true, .docker_container_name = "other-box", .collection = "daily"};
  // other-box is a well-formed name, yet nothing is copied from it: the backup succeeds with the
  // plain node message and docker is not run.
  EXPECT_EQ(backup(peer, config).warning, node_message("nodelocal://1/daily"));
  // A space, a leading hyphen that docker would read as an option, and a semicolon are refused. So
  // is the single letter x, although the message speaks only of characters and the first one.
  for (const char* name : {"a b", "-rm", "x", "box;rm"}) {
    config.cockroachdb->docker_container_name = name;
    testing::expect_app_error([&] { backup(peer, config); }, AppErrorKind::BACKUP_001,
                              std::string("'") + name +
                                  "' is not a Docker container name: use letters, digits, '_', '.' and '-', "
                                  "starting with a letter or "
                                  "digit.");
  }
  // Checked after the whole loop, so it also shows that a bad name is refused before docker is
  // started.
  EXPECT_TRUE(docker_calls().empty());
}

TEST_F(CockroachEngine, CopyToHostFromARemoteNodeOnlyWarns) {
  testing::PgWirePeer peer(cluster_script(kSucceeds));
  // The node's name is remote; libpq still reaches the peer through hostaddr.
  std::string url = peer.url();
  url.replace(url.find("127.0.0.1"), 9, "node.example");
  url += "&hostaddr=127.0.0.1";
  BackupConfig config{.output_path = (home_.path() / "out").string()};
  config.cockroachdb = CockroachdbBackupOptions{.copy_to_host = true, .collection = "daily"};
  // Calls the engine directly, because the fixture's helper would pass the unchanged local URL.
  const auto result = engine_.backup(config, url, connection_, nullptr, cancel_);
  EXPECT_EQ(result.remote_location, "nodelocal://1/daily");
  EXPECT_EQ(
      result.warning,
      "Copy-to-host was requested, but this CockroachDB node is not a local / Docker node Quillmere can pull "
      "files from (docker cp is local-only). The backup ran server-side and the SST collection stays on the "
      "node; it was not copied to this machine. " +
          node_message("nodelocal://1/daily"));
  EXPECT_TRUE(docker_calls().empty());
}

TEST_F(CockroachEngine, FailedOrCancelledBackupRemovesThePartialCollection) {
  BackupConfig config{.output_path = (home_.path() / "out").string()};
  config.cockroachdb = CockroachdbBackupOptions{
      .copy_to_host = true, .docker_container_name = "qm-cockroach", .collection = "daily"};
  // Each outcome gets its own peer, so each has its own job sequence and log.
  testing::PgWirePeer failing(cluster_script(kFails));
  testing::expect_app_error([&] { backup(failing, config); }, AppErrorKind::BACKUP_001,
                            "CockroachDB job 7 failed: boom");
  testing::PgWirePeer cancelled(
      cluster_script(Json::parse(R"([[["running", null]], [["canceled", null]]])")));
  // Raised before the call, so the engine finds the request while the job still runs, sends CANCEL
  // JOB and waits for the server to report "canceled". It comes after the failing case, which
  // needs the flag down.
  cancel_->store(true);
  testing::expect_app_error([&] { backup(cancelled, config); }, AppErrorKind::BACKUP_005, "Backup cancelled");
  EXPECT_TRUE(logged(cancelled.log(), "execute CANCEL JOB 7"));
  // The files belong to the server inside the container, so the removal runs there as user 0. The
  // failed and the cancelled backup each cause one, hence the same line twice; the exact
  // comparison also rules out a copy.
  const std::string removal = "exec -u 0 qm-cockroach rm -rf /cockroach/cockroach-data/extern/daily";
  EXPECT_EQ(docker_calls(), (Lines{removal, removal}));
}

TEST_F(CockroachEngine, BackupRefusesPartialScopes) {
  testing::expect_app_error(
      [&] {
        // Nothing serves host h: the scope has to be refused before a connection is tried, or a
        // connection error would appear instead.
        engine_.backup(BackupConfig{.output_path = "x", .scope = BackupScope::SchemaOnly},
                       "postgresql://h/db", connection_, nullptr, cancel_);
      },
      AppErrorKind::BACKUP_001,
      "CockroachDB backup supports the full-database scope only; scope SchemaOnly is not supported (BACKUP "
      "DATABASE "
      "has no schema-only / data-only mode).");
}

TEST_F(CockroachEngine, RestoreNeverReplacesWithoutConfirmation) {
  testing::PgWirePeer peer(cluster_script(kSucceeds));
  // The script lists only shop, so postgres and defaultdb show that system databases count as
  // existing even when the listing leaves them out.
  for (const char* target : {"shop", "postgres", "defaultdb"}) {
    testing::expect_app_error(
        [&] { restore(peer, target, false); }, AppErrorKind::BACKUP_012,
        std::string("Database '") + target +
            "' already exists. Restoring will DROP and recreate it; confirm the destructive "
            "overwrite to proceed.");
  }
  // Overwriting is confirmed here, so the blank collection is the sole reason for the refusal.
  testing::expect_app_error([&] { restore(peer, "shop", true, "  "); }, AppErrorKind::BACKUP_002,
                            "CockroachDB restore requires the server-side collection to restore from");
  for (const auto& line : peer.log()) EXPECT_EQ(line.find("RESTORE DATABASE"), std::string::npos) << line;
  // The session opens on defaultdb, not on shop, the database that a restore may have to drop.
  EXPECT_TRUE(logged(peer.log(), "startup user=peer database=defaultdb"));
}

TEST_F(CockroachEngine, RestoreUnderANewNameOrTheSameName) {
  // The cluster lists no databases, so both targets are free and no confirmation is needed.
  testing::PgWirePeer peer(cluster_script(kSucceeds, Json::parse(R"([["shop"]])"), Json::array()));
  const auto copy = restore(peer, "shop_copy", false);
  EXPECT_EQ(copy.warning, std::nullopt);
  EXPECT_FALSE(copy.output_path);
  EXPECT_TRUE(logged(peer.log(),
                     "execute RESTORE DATABASE \"shop\" FROM LATEST IN 'nodelocal://1/daily' WITH DETACHED, "
                     "new_db_name = 'shop_copy'"));
  restore(peer, "shop", false);
  // The whole line must match, so restoring under the original name must not add a new_db_name
  // option.
  EXPECT_TRUE(logged(peer.log(),
                     "execute RESTORE DATABASE \"shop\" FROM LATEST IN 'nodelocal://1/daily' WITH DETACHED"));
}

TEST_F(CockroachEngine, OverwriteSwapsOnlyAfterTheJobSucceeded) {
  testing::PgWirePeer peer(cluster_script(kSucceeds));
  const auto result = restore(peer, "shop", true);
  EXPECT_EQ(result.warning,
            "CockroachDB restore dropped and recreated database 'shop' from the backup collection.");
  const auto log = peer.log();
  // Gives the index of the first log line with this prefix, or log.size() when there is none.
  const auto at = [&](const std::string& prefix) {
    return std::find_if(log.begin(), log.end(),
                        [&](const std::string& line) { return line.starts_with(prefix); }) -
           log.begin();
  };
  const auto restore_line =
      at("execute RESTORE DATABASE \"shop\" FROM LATEST IN 'nodelocal://1/daily' WITH DETACHED, "
         "new_db_name = 'quillmere_restore_");
  const auto drop_line = at("execute DROP DATABASE \"shop\" CASCADE");
  const auto rename_line = at("execute ALTER DATABASE \"quillmere_restore_");
  // Makes log[rename_line] below a valid index. With the two comparisons after it, it also proves
  // that all three statements were sent: a missing one would have index log.size() and break the
  // order.
  ASSERT_LT(rename_line, static_cast<long>(log.size()));
  EXPECT_LT(restore_line, drop_line);
  EXPECT_LT(drop_line, rename_line);
  EXPECT_TRUE(log[rename_line].ends_with("\" RENAME TO \"shop\"")) << log[rename_line];
}

TEST_F(CockroachEngine, FailedOverwriteKeepsTheOriginal) {
  testing::PgWirePeer peer(cluster_script(kFails));
  testing::expect_app_error([&] { restore(peer, "shop", true); }, AppErrorKind::BACKUP_002,
                            "CockroachDB job 7 failed: boom");
  bool dropped_temporary = false;
  for (const auto& line : peer.log()) {
    // The original may be dropped only once its replacement is complete. After a failed job just
    // the temporary database goes, with IF EXISTS because the job may not have created it.
    EXPECT_NE(line, "execute DROP DATABASE \"shop\" CASCADE");
    dropped_temporary |= line.starts_with("execute DROP DATABASE IF EXISTS \"quillmere_restore_");
  }
  EXPECT_TRUE(dropped_temporary);
}

TEST_F(CockroachEngine, CollectionMustHoldExactlyOneDatabase) {
  // Empty and null names are skipped, so two rows still amount to no database. The target x is not
  // in the cluster, which keeps the overwrite check out of the way.
  testing::PgWirePeer none(cluster_script(kSucceeds, Json::parse(R"([[""], [null]])")));
  testing::expect_app_error(
      [&] { restore(none, "x", false); }, AppErrorKind::BACKUP_002,
      "The CockroachDB backup collection 'nodelocal://1/daily' contains no database to restore "
      "(SHOW BACKUP returned no database_name).");
  // The rows b, a, b become "a, b" in the message: repeats are dropped and the names sorted.
  testing::PgWirePeer two(cluster_script(kSucceeds, Json::parse(R"([["b"], ["a"], ["b"]])")));
  testing::expect_app_error(
      [&] { restore(two, "x", false); }, AppErrorKind::BACKUP_002,
      "The CockroachDB backup collection 'nodelocal://1/daily' contains multiple databases (a, "
      "b); whole-database restore needs exactly one.");
}

TEST_F(CockroachEngine, ListsUserDatabasesAndAnswersItsSlots) {
  testing::PgWirePeer peer(cluster_script(kSucceeds, Json::array(), Json::parse(R"([["b"], [""], ["a"]])")));
  // Unlike the collection's names above, these keep the server's order; only the empty name is
  // left out.
  EXPECT_EQ(engine_.list_databases(peer.url(), connection_), (Lines{"b", "a"}));
  // Succeeds for a host that no peer serves, so support is judged from the URL without connecting.
  // The next URL fails on its unknown parameter alone.
  EXPECT_TRUE(engine_.check_support("postgresql://h/db").supported);
  testing::expect_app_error([&] { engine_.check_support("postgresql://h/db?bogus=1"); },
                            AppErrorKind::BACKUP_001,
                            "Invalid CockroachDB connection string: invalid URI query parameter: \"bogus\"");
  EXPECT_FALSE(engine_.restore_reads_local_file());
  // The .bak ending makes no difference, since the format does not come from a local file.
  EXPECT_EQ(engine_.detect_restore_format("anything.bak"), "crdb");
  EXPECT_EQ(engine_.check_tools(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace quillmere
