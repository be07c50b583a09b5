/*
 * Runs the Redis backup engine against a live test server, and checks its URL, key-file and
 * fixed-answer helpers without one. Fixture tests take a lock shared by the processes of the
 * machine, empty a source and a target database, fill the source, back it up to a JSON file in a
 * temporary directory and restore that file into the target. Some write the file by hand instead,
 * to reach failures that a real backup would not produce. Backup and restore append to one
 * progress list and read one cancel flag, so exact progress checks depend on what ran earlier in
 * the same test.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "domain/connections/connection_config.h"
#include "providers/backup_restore/clients/redis.h"
#include "providers/database/redis/resp/redis_client.h"
#include "providers/database/redis/resp/redis_connection.h"
#include "support/expect_app_error.h"
#include "support/json/json_read_error.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"

namespace quillmere {
namespace {

using namespace redis_backup;
using testing::expect_app_error;
using Clock = std::chrono::steady_clock;

// The suite's own databases of the shared server: the source and the restore target.
constexpr std::uint8_t kSource = 13;
constexpr std::uint8_t kTarget = 14;
// Starts with a space because the tests append it to another message. With an empty message there
// is no such space, which is why FixedAnswers compares against substr(1).
constexpr const char* kPartial =
    " WARNING: the target database may be partially modified - Redis restore is not atomic and was "
    "interrupted "
    "after mutation began.";

std::string with_db(const std::string& url, int db) {
  return url.substr(0, url.rfind('/')) + "/" + std::to_string(db);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// ctest runs every test as a process of its own, several at once, and other worktrees run this
// suite against the same server: the tests, which empty and fill whole databases, take turns.
class DatabaseTurn {
 public:
  // O_CLOEXEC keeps the descriptor out of programs this process starts; an inherited copy would
  // hold the lock after the test had ended.
  DatabaseTurn() : fd_(::open("/tmp/quillmere-test-redis-backup.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    // Blocks until the current holder closes its descriptor. The kernel also drops the lock when a
    // process dies, so a crashed test does not stall the others.
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~DatabaseTurn() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time and could end the turn early.
  DatabaseTurn(const DatabaseTurn&) = delete;
  DatabaseTurn& operator=(const DatabaseTurn&) = delete;

 private:
  int fd_;
};

class RedisEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    // The turn must come before the first FLUSHDB, or this test would empty databases that another
    // process is still using.
    turn_ = std::make_unique<DatabaseTurn>();
    QM_REQUIRE_TEST_SERVER(url_, "QM_TEST_REDIS_URL");
    source_ = open(kSource);
    target_ = open(kTarget);
    run(*source_, {"FLUSHDB"});
    run(*target_, {"FLUSHDB"});
  }
  // GoogleTest calls this even when SetUp stopped early, so either connection may still be null.
  // The flushes run while turn_ is still held.
  void TearDown() override {
    if (source_) run(*source_, {"FLUSHDB"});
    if (target_) run(*target_, {"FLUSHDB"});
  }
  // Opens a separate connection to the given database, on the shared server unless a base URL is
  // passed. The deadline is ten seconds from the call, so a dead server fails the test instead of
  // hanging it.
  std::unique_ptr<RedisConnection> open(int db, const std::string& base = "") const {
    return RedisClient(with_db(base.empty() ? url_ : base, db), std::nullopt)
        .connect(Clock::now() + std::chrono::seconds(10));
  }
  static RespValue run(RedisConnection& conn, const RespCommand& command) {
    return conn.command(command, Clock::now() + std::chrono::seconds(10));
  }
  // The server URL goes in unchanged; the database to back up is chosen by the options'
  // database_number, not by the URL's path.
  BackupResult backup(RedisBackupOptions options, const std::string& url = "") {
    return engine_.backup(
        {.output_path = file_.string(), .redis = options}, url.empty() ? url_ : url, connection_,
        [&](const BackupProgress& p) { progress_.push_back(p); }, cancel_);
  }
  BackupResult restore(RedisRestoreOptions options) {
    return engine_.restore(
        {.input_path = file_.string(), .redis = options}, url_, connection_,
        [&](const BackupProgress& p) { progress_.push_back(p); }, cancel_);
  }
  // The temporary stream is closed at the end of the statement, so the file is complete before a
  // restore reads it.
  void write_entries(const std::vector<KeyBackupEntry>& entries) {
    std::ofstream(file_) << serialize_key_backup(entries);
  }
  std::vector<KeyBackupEntry> entries() const { return read_key_backup(read_file(file_)); }

  // Declared first and so destroyed last: the connections below are closed before the next process
  // gets its turn.
  std::unique_ptr<DatabaseTurn> turn_;
  std::string url_;
  std::unique_ptr<RedisConnection> source_, target_;
  testing::TempDir dir_;
  // Initialised from dir_, which therefore has to stay declared above it.
  std::filesystem::path file_ = dir_.path() / "keys.json";
  RedisBackupEngine engine_;
  ConnectionConfig connection_{.type = DatabaseType::Redis};
  std::vector<BackupProgress> progress_;
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(RedisEngine, EveryTypeRoundTripsWithItsLifetime) {
  run(*source_, {"SET", "s", "text \xC3\xA9"});
  run(*source_, {"HSET", "h", "f", "v"});
  run(*source_, {"RPUSH", "l", "a", "b"});
  run(*source_, {"SADD", "set", "x"});
  run(*source_, {"ZADD", "z", "1.5", "m"});
  run(*source_, {"XADD", "x", "1-1", "f", "v"});
  // The only key with an expiry. Five seconds leave room for backup and restore while keeping the
  // upper bounds below meaningful.
  run(*source_, {"SET", "expiring", "v", "PX", "5000"});
  BackupResult result = backup({.database_number = kSource});
  EXPECT_TRUE(result.success);
  EXPECT_FALSE(result.failed_count);
  auto saved = entries();
  ASSERT_EQ(saved.size(), 7u);
  for (const auto& entry : saved) {
    // Time passes between SET and the backup, so the remaining lifetime can only be checked as a
    // range. The other keys carry -1, Redis's answer for a key without expiry.
    if (entry.key == "expiring") {
      EXPECT_GE(entry.ttl, 0);
      EXPECT_LE(entry.ttl, 5000);
    } else {
      EXPECT_EQ(entry.ttl, -1) << entry.key;
    }
  }
  EXPECT_EQ(progress_.front().current_object, "Connecting to Redis...");
  EXPECT_EQ(progress_.back().current_object, "Backup completed");
  EXPECT_EQ(progress_.back().bytes_processed, result.file_size);

  BackupResult restored = restore({.target_database = kTarget});
  EXPECT_TRUE(restored.success);
  EXPECT_EQ(restored.restored_count, 7u);
  EXPECT_EQ(restored.failed_count, 0u);
  for (const auto& entry : saved) {
    // DUMP payloads leave out the expiry, so equal payloads prove equal values even for the
    // expiring key. Its lifetime is checked separately below.
    EXPECT_EQ(run(*target_, {"DUMP", entry.key}).text, run(*source_, {"DUMP", entry.key}).text) << entry.key;
  }
  const auto ttl = run(*target_, {"PTTL", "expiring"}).integer;
  // PTTL answers -1 for a key without expiry and -2 for a missing key, so a positive value rules
  // out both.
  EXPECT_GT(ttl, 0);
  EXPECT_LE(ttl, 5000);
  EXPECT_EQ(
      restored.warning,
      "Restore is not transactional: on failure the target database may be left partially modified. Redis "
      "restore is not atomic: the target DB was modified in place; 0 of 7 keys failed to restore.");

  // The same file is restored again without lifetimes. The answer -1, rather than -2, shows that
  // the key exists and simply does not expire.
  run(*target_, {"FLUSHDB"});
  restore({.target_database = kTarget, .restore_ttl = false});
  EXPECT_EQ(run(*target_, {"PTTL", "expiring"}).integer, -1);
}

TEST_F(RedisEngine, WithoutLifetimesNoPttlIsSent) {
  run(*source_, {"SET", "a", "1", "PX", "60000"});
  // MONITOR reports the commands of every database on the server, so the connection's own database
  // does not matter. It has to be running before the backup starts, or the commands would be
  // missed.
  auto monitor = open(0);
  run(*monitor, {"MONITOR"});
  backup({.database_number = kSource, .include_ttl = false});
  int dumps = 0;
  int pttls = 0;
  // MONITOR prefixes each command with its database; other suites' traffic is in other databases.
  for (int i = 0; i < 10000; ++i) {
    // 300 ms of silence ends the loop. The limit of 10000 lines ends it too when other suites keep
    // the server busy.
    auto line = monitor->read(std::chrono::milliseconds(300));
    if (!line) break;
    // The 13 is kSource written out; the two must change together.
    if (line->text.find("[13 ") == std::string::npos) continue;
    if (line->text.find("\"DUMP\"") != std::string::npos) ++dumps;
    if (line->text.find("\"PTTL\"") != std::string::npos) ++pttls;
  }
  // One DUMP proves that the monitor did see the backup; without it, zero PTTL commands would
  // prove nothing.
  EXPECT_EQ(dumps, 1);
  EXPECT_EQ(pttls, 0);
  // The key does have an expiry on the server, yet the file says -1 because its lifetime was never
  // asked for.
  EXPECT_EQ(entries().at(0).ttl, -1);
}

TEST_F(RedisEngine, KeyTypesFilterWhatIsWrittenAndCounted) {
  run(*source_, {"HSET", "h1", "f", "v"});
  run(*source_, {"HSET", "h2", "f", "v"});
  run(*source_, {"SET", "s", "v"});
  backup({.database_number = kSource, .key_types = std::vector<std::string>{"hash"}});
  auto saved = entries();
  ASSERT_EQ(saved.size(), 2u);
  for (const auto& e : saved) EXPECT_TRUE(e.key.starts_with("h")) << e.key;
  // The count comes in the record before the final "Backup completed" one, and it covers the two
  // hashes only, not the string that was filtered out.
  EXPECT_EQ(progress_[progress_.size() - 2].current_object, "Exported 2 keys...");
  // An empty type list means no filter, not "no types": all three keys are written.
  backup({.database_number = kSource, .key_types = std::vector<std::string>{}});
  EXPECT_EQ(entries().size(), 3u);
}

// Key names are UTF-8 text in the file: a name that is not cannot be written faithfully.
TEST_F(RedisEngine, AKeyNameThatIsNotUtf8FailsTheScan) {
  // The byte 0xff cannot occur in UTF-8. It follows the three letters of "bad", hence index 3 in
  // the message.
  run(*source_, {"SET", "bad\xff", "v"});
  expect_app_error(
      [&] { backup({.database_number = kSource}); }, AppErrorKind::BACKUP_001,
      "SCAN failed: SCAN answered a key name that is not UTF-8: invalid utf-8 sequence of 1 bytes from "
      "index 3");
  EXPECT_FALSE(std::filesystem::exists(file_));
}

TEST_F(RedisEngine, AnEmptyDatabaseGivesAnEmptyList) {
  BackupResult result = backup({.database_number = kSource});
  EXPECT_EQ(read_file(file_), "[]");
  EXPECT_TRUE(result.success);
  EXPECT_FALSE(result.failed_count);
  EXPECT_FALSE(result.warning);
  // Connecting, the export count and completion: the count is reported even when there was nothing
  // to export.
  ASSERT_EQ(progress_.size(), 3u);
  EXPECT_EQ(progress_[1].current_object, "Exported 0 keys...");
  EXPECT_EQ(progress_[1].percent, 95);
}

TEST_F(RedisEngine, ExistingKeysAreReplacedSkippedOrRefused) {
  run(*source_, {"SET", "new", "from backup"});
  run(*source_, {"SET", "old", "from backup"});
  backup({.database_number = kSource});
  // Puts the target back to one conflicting key before each strategy, so that no strategy sees the
  // result of the one before.
  const auto reset = [&] {
    run(*target_, {"FLUSHDB"});
    run(*target_, {"SET", "old", "kept"});
  };
  reset();
  BackupResult skipped =
      restore({.target_database = kTarget, .conflict_strategy = RedisConflictStrategy::Skip});
  EXPECT_TRUE(skipped.success);
  // Only "new" counts as restored. The skipped "old" is neither restored nor failed, so the
  // restore still succeeds.
  EXPECT_EQ(skipped.restored_count, 1u);
  EXPECT_EQ(skipped.failed_count, 0u);
  EXPECT_EQ(run(*target_, {"GET", "old"}).text, "kept");

  reset();
  // No strategy is given: the default replaces the existing value.
  restore({.target_database = kTarget});
  EXPECT_EQ(run(*target_, {"GET", "old"}).text, "from backup");

  // Refused at the first existing key: the sentence says whether anything had changed before.
  struct Case {
    std::vector<std::string> order;
    bool flush;
    std::string failing;
    std::string suffix;
  };
  // In the first case "old" collides before anything was written, so there is no suffix. In the
  // second "new" has already gone in. In the third the flush removes "old", and the collision
  // comes from the file itself, whose second "new" meets the first.
  const Case cases[] = {{{"old", "new"}, false, "old", ""},
                        {{"new", "old"}, false, "old", kPartial},
                        {{"new", "new"}, true, "new", kPartial}};
  auto saved = entries();
  for (const auto& c : cases) {
    reset();
    std::vector<KeyBackupEntry> file;
    // SCAN promises no order, so the entry is looked up by name. With exactly two saved entries,
    // the one that is not at index 0 is at index 1.
    for (const auto& key : c.order) file.push_back(saved[saved[0].key == key ? 0 : 1]);
    write_entries(file);
    expect_app_error(
        [&] {
          restore({.target_database = kTarget,
                   .conflict_strategy = RedisConflictStrategy::Error,
                   .flush_before_restore = c.flush});
        },
        AppErrorKind::BACKUP_002,
        "Failed to RESTORE key '" + c.failing + "': BUSYKEY Target key name already exists." + c.suffix);
  }
}

TEST_F(RedisEngine, FailedKeysMakeTheRestoreUnsuccessful) {
  // A payload that is valid Base64 but no DUMP format: the server refuses it.
  write_entries({{"bad", "AAAA", -1}, {"gone", "", -1}});
  BackupResult result = restore({.target_database = kTarget});
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.failed_count, 1u);
  EXPECT_EQ(result.restored_count, 0u);
  EXPECT_EQ(result.objects_count, 2u);
  EXPECT_EQ(progress_.back().status, BackupProgressStatus::Failed);
  EXPECT_TRUE(result.warning->ends_with("modified in place; 1 of 2 keys failed to restore."))
      << *result.warning;
}

TEST_F(RedisEngine, ProgressEveryHundredEntries) {
  std::vector<KeyBackupEntry> file;
  // A payload has to come from a real DUMP, because RESTORE checks its version and checksum. One
  // payload serves all 250 keys, as it does not contain the key's name.
  run(*source_, {"SET", "k", "v"});
  backup({.database_number = kSource});
  const std::string data = entries().at(0).data;
  for (int i = 0; i < 250; ++i) file.push_back({"k" + std::to_string(i), data, -1});
  write_entries(file);
  // Drops the records of the backup above, so that the exact lists below hold the restore's alone.
  progress_.clear();
  BackupResult result = restore({.target_database = kTarget});
  std::vector<std::string> objects;
  std::vector<float> percents;
  for (const auto& p : progress_) {
    objects.push_back(p.current_object.value_or(""));
    percents.push_back(p.percent);
  }
  EXPECT_EQ(objects, (std::vector<std::string>{"Reading backup file...", "Restored 0/250 keys",
                                               "Restored 100/250 keys", "Restored 200/250 keys",
                                               "Restored 250 keys"}));
  // 100 of 250 keys is 40 percent and 200 is 80. The last 50 keys do not fill a hundred and show
  // up only in the closing record.
  EXPECT_EQ(percents, (std::vector<float>{0, 0, 40, 80, 100}));
  EXPECT_TRUE(result.warning->ends_with("modified in place; 0 of 250 keys failed to restore."));
  EXPECT_EQ(run(*target_, {"DBSIZE"}).integer, 250);
}

TEST_F(RedisEngine, FlushRunsOnlyForAReadableFile) {
  run(*target_, {"SET", "keep", "v"});
  // Column 36 in the message is the closing quote of the second "key" name.
  std::ofstream(file_) << "[{\"key\":\"a\",\"data\":\"\",\"ttl\":-1,\"key\":\"b\"}]";
  expect_app_error([&] { restore({.target_database = kTarget, .flush_before_restore = true}); },
                   AppErrorKind::BACKUP_002,
                   "Failed to parse backup file: duplicate field `key` at line 1 column 36");
  // The file is parsed in full before the flush, so an unreadable backup does not cost the target
  // its data.
  EXPECT_EQ(run(*target_, {"EXISTS", "keep"}).integer, 1);
  std::ofstream(file_) << "[]";
  // An empty list is a readable file: the flush runs although there is nothing to restore
  // afterwards.
  BackupResult result = restore({.target_database = kTarget, .flush_before_restore = true});
  EXPECT_EQ(run(*target_, {"EXISTS", "keep"}).integer, 0);
  EXPECT_TRUE(result.warning->ends_with("flushed then repopulated in place; 0 of 0 keys failed to restore."));
  EXPECT_EQ(progress_.back().current_object, "Restored 0 keys");

  // The nine characters of "REDIS0011" fill indexes 0 to 8, so the invalid byte 0xfa is at index
  // 9. The explicit length of 11 covers these and the two bytes after them.
  std::ofstream(file_, std::ios::binary) << std::string("REDIS0011\xfa\x09", 11);
  expect_app_error(
      [&] { restore({.target_database = kTarget}); }, AppErrorKind::BACKUP_002,
      "Failed to read backup file: the file is not UTF-8 text (invalid utf-8 sequence of 1 bytes from "
      "index 9)");
}

// Without a database number, both directions are refused whatever the URL says. The backup gets
// this answer rather than a connection error although its URL names port 1, so the check comes
// before connecting.
TEST_F(RedisEngine, RequestsItCannotServe) {
  expect_app_error(
      [&] { backup({}, "redis://127.0.0.1:1/0"); }, AppErrorKind::RES_003,
      "Backing up or restoring all Redis databases at once is not supported; select a specific DB "
      "(0-15).");
  expect_app_error(
      [&] { restore({}); }, AppErrorKind::RES_003,
      "Backing up or restoring all Redis databases at once is not supported; select a specific DB "
      "(0-15).");
  progress_.clear();
  expect_app_error(
      [&] { backup({.method = RedisBackupMethod::RdbSnapshot, .database_number = kSource}); },
      AppErrorKind::RES_003,
      "RDB snapshot backup is only supported for local Redis instances. Use key-level backup for "
      "remote connections.");
  // Unlike a missing database number, the snapshot method is refused only after the first progress
  // record has been sent.
  EXPECT_EQ(progress_.at(0).current_object, "Connecting to Redis...");
  EXPECT_FALSE(std::filesystem::exists(file_));
  expect_app_error(
      [&] {
        // Called directly because the fixture's helper cannot set a scope. The empty progress
        // callback must be accepted as well.
        engine_.backup({.output_path = file_.string(), .scope = BackupScope::SelectedTables}, url_,
                       connection_, {}, cancel_);
      },
      AppErrorKind::BACKUP_001, "No tables/collections selected for a 'Selected' backup scope.");
}

TEST_F(RedisEngine, CancelEndsTheWorkAndMarksAChangedDatabase) {
  // The flag is set before the work starts and stays set for all three calls below.
  cancel_->store(true);
  expect_app_error([&] { backup({.database_number = kSource}); }, AppErrorKind::BACKUP_005,
                   "Backup cancelled");
  EXPECT_FALSE(std::filesystem::exists(file_));
  write_entries({{"a", "", -1}});
  expect_app_error([&] { restore({.target_database = kTarget}); }, AppErrorKind::BACKUP_005,
                   "Backup cancelled");
  // The flush happens before the flag is looked at, so the database has changed and the message
  // says so. Without a flush, as above, nothing was touched and the plain message remains.
  expect_app_error([&] { restore({.target_database = kTarget, .flush_before_restore = true}); },
                   AppErrorKind::BACKUP_005, std::string("Backup cancelled") + kPartial);
}

// The login is the connection's user: an ACL user without the default password gets in.
TEST_F(RedisEngine, AnAclUserBacksUp) {
  // ACL users belong to the whole server, not to one database, so the process id keeps concurrent
  // runs from sharing one.
  const std::string user = "qm_backup_" + std::to_string(::getpid());
  // "reset" clears any earlier definition, ">" adds a password, and the remaining rules open all
  // keys, channels and commands.
  run(*source_, {"ACL", "SETUSER", user, "reset", "on", ">acl pass", "~*", "&*", "+@all"});
  run(*source_, {"SET", "a", "1"});
  connection_.auth = AuthConfig{.username = user};
  // The URL carries only the password, with its space encoded as %20; the user name has to come
  // from connection_.auth.
  const std::string url = "redis://:acl%20pass@" + url_.substr(url_.rfind('@') + 1);
  BackupResult result;
  // A throw is recorded here rather than passed on, so that the DELUSER below still runs.
  // TearDown's FLUSHDB would not remove the user.
  EXPECT_NO_THROW(result = backup({.database_number = kSource}, url));
  run(*source_, {"ACL", "DELUSER", user});
  EXPECT_EQ(entries().size(), 1u);
}

TEST_F(RedisEngine, BacksUpOverTls) {
  std::string tls;
  QM_REQUIRE_TEST_SERVER(tls, "QM_TEST_REDIS_TLS_URL");
  tls += "#insecure";
  // with_db drops whatever follows the last slash, so the fragment is cut off first and added
  // again after the database number.
  auto server = RedisClient(with_db(tls.substr(0, tls.find('#')), kSource) + "#insecure", std::nullopt)
                    .connect(Clock::now() + std::chrono::seconds(10));
  // SetUp flushed only the databases behind url_. This URL may name another server, where an
  // earlier run can have left keys.
  run(*server, {"FLUSHDB"});
  run(*server, {"SET", "a", "1"});
  BackupResult result = backup({.database_number = kSource}, tls);
  EXPECT_TRUE(result.success);
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_EQ(entries()[0].key, "a");
}

// A server that asks for a client certificate gets the connection's own, checked against its CA.
TEST_F(RedisEngine, BacksUpWithTheConnectionsClientCertificate) {
  std::string url;
  std::string ca;
  std::string cert;
  std::string key;
  QM_REQUIRE_TEST_SERVER(url, "QM_TEST_REDIS_MTLS_URL");
  QM_REQUIRE_TEST_SERVER(ca, "QM_TEST_REDIS_MTLS_CA");
  QM_REQUIRE_TEST_SERVER(cert, "QM_TEST_REDIS_CLIENT_CERT");
  QM_REQUIRE_TEST_SERVER(key, "QM_TEST_REDIS_CLIENT_KEY");
  // RedisTlsMaterial takes the contents of the certificate files, while the SslConfig below takes
  // their paths.
  auto server =
      RedisClient(with_db(url, kSource), RedisTlsMaterial{read_file(cert), read_file(key), read_file(ca)})
          .connect(Clock::now() + std::chrono::seconds(10));
  run(*server, {"FLUSHDB"});
  run(*server, {"SET", "a", "1"});
  connection_.ssl =
      SslConfig{.mode = SslMode::VerifyFull, .ca_cert = ca, .client_cert = cert, .client_key = key};
  BackupResult result;
  // As with the ACL user, a throw must not skip the cleanup, here the FLUSHDB on a server that
  // TearDown may not reach.
  EXPECT_NO_THROW(result = backup({.database_number = kSource}, url));
  run(*server, {"FLUSHDB"});
  EXPECT_TRUE(result.success);
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_EQ(entries()[0].key, "a");
}

TEST(RedisUrlParts, ReadsAndRebuildsTheConnectionUrl) {
  struct Case {
    const char* url;
    std::uint8_t db;
    const char* rebuilt;
  };
  // The URL's user name is dropped and its password kept as spelled. The port falls back to 6379
  // when it is missing, not a number, negative or above 65535, while "+80" reads as 80. The last @
  // starts the host, so "a@b" without a colon is all password. A fragment survives, even an empty
  // one.
  const Case cases[] = {
      {"rediss://user:p%40ss@h:6380/3#insecure", 5, "rediss://:p%40ss@h:6380/5#insecure"},
      {"redis://h", 0, "redis://h:6379/0"},
      {"redis://:pw@h:abc/1", 2, "redis://:pw@h:6379/2"},
      {"redis://h:+80", 1, "redis://h:80/1"},
      {"redis://h:-1", 1, "redis://h:6379/1"},
      {"redis://h:70000", 1, "redis://h:6379/1"},
      {"redis://a@b@h:1#", 1, "redis://:a@b@h:1/1#"},
      {"redis://user:@h:1", 1, "redis://h:1/1"},
      {"h:7", 4, "redis://h:7/4"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(build_redis_url(redis_backup::parse_redis_url(c.url), c.db), c.rebuilt) << c.url;
  RedisUrlParts parts = redis_backup::parse_redis_url("redis://:pw@h:1/0");
  // A user name appears in the rebuilt URL only when the caller sets it, and it is percent-encoded
  // then: the space becomes %20.
  parts.username = "a b";
  EXPECT_EQ(build_redis_url(parts, 3), "redis://a%20b:pw@h:1/3");
}

TEST(RedisKeyFile, IsWrittenExactlyAndReadStrictly) {
  EXPECT_EQ(serialize_key_backup({}), "[]");
  // Compares the exact text, indentation included, so any change to the file layout shows up here.
  EXPECT_EQ(
      serialize_key_backup({{"a\"b", "AAE=", 5}, {"c", "", -1}}),
      "[\n  {\n    \"key\": \"a\\\"b\",\n    \"data\": \"AAE=\",\n    \"ttl\": 5\n  },\n  {\n    \"key\": "
      "\"c\",\n    \"data\": \"\",\n    \"ttl\": -1\n  }\n]");
  // Fields may come in any order, unknown ones are ignored, and an entry may also be an array of
  // key, data and ttl. White space after the list is allowed.
  auto read = read_key_backup(R"([{"ttl": 7, "data": "AA==", "key": "k", "extra": 1}, ["k2", "", -1]] )");
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].key, "k");
  EXPECT_EQ(read[0].ttl, 7);
  EXPECT_EQ(read[1].key, "k2");
  // In order: a missing ttl, a ttl given as text, a repeated field, text after the list, an object
  // in place of the list, and an array entry that is too short.
  for (const char* bad :
       {R"([{"key": "k", "data": ""}])", R"([{"key": "k", "data": "", "ttl": "1"}])",
        R"([{"key": "k", "key": "j", "data": "", "ttl": 1}])", R"([] x)", R"({})", R"([["k", ""]])"}) {
    EXPECT_THROW(read_key_backup(bad), JsonReadError) << bad;
  }
}

TEST(RedisEngineAnswers, FixedAnswers) {
  RedisBackupEngine engine;
  EXPECT_EQ(engine.capabilities().supported_formats, (std::vector<std::string>{"rdb_snapshot", "key_level"}));
  EXPECT_EQ(engine.restore_file_extensions(), (std::vector<std::string>{"json", "rdb"}));
  // The extension decides and its case matters, so "a.JSON" is not recognised.
  EXPECT_EQ(engine.detect_restore_format("a.rdb"), "rdb");
  EXPECT_EQ(engine.detect_restore_format("a.json"), "json");
  EXPECT_EQ(engine.detect_restore_format("a.JSON"), std::nullopt);
  EXPECT_EQ(engine.check_tools(7), std::nullopt);
  EXPECT_EQ(
      restore_outcome_warning(true, 2, 9),
      "Restore is not transactional: on failure the target database may be left partially modified. Redis "
      "restore is not atomic: the target DB was flushed then repopulated in place; 2 of 9 keys failed to "
      "restore.");
  EXPECT_EQ(mark_partial_restore(AppError(AppErrorKind::BACKUP_002, ""), true).message(),
            std::string(kPartial).substr(1));
  EXPECT_EQ(capture_failure_warning(3), "3 key(s) could not be captured (TYPE/PTTL/DUMP failed).");
  // Zero failures give no warning at all rather than a sentence with a zero in it.
  EXPECT_EQ(capture_failure_warning(0), std::nullopt);
}

}  // namespace
}  // namespace quillmere
