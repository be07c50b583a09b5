// The program's start-up, end to end: the real executable in a temporary home.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "services/crypto/aes_gcm_credential_cipher.h"
#include "services/crypto/master_key.h"
#include "storage_test_util.h"

namespace quillmere::testing_storage {
namespace {

// The default status of -1 is outside the range of an exit code, so it can stand for a run that
// did not exit normally.
struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

// A file that cannot be opened yields an empty string, the same as an empty file, so a caller that
// needs the file to exist must check something else as well.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each test gets a new fixture, and so its own home and run counter. start() builds a shell line
// with command(), runs it and lets collect() read back the files it wrote; query() and execute()
// then look at or change the database between runs, when the program is no longer running.
class Startup : public ::testing::Test {
 protected:
  std::filesystem::path data_dir() const { return home_.path() / ".local/share/com.quillmere.desktop"; }
  std::filesystem::path key_file() const { return data_dir() / "credential.key"; }
  std::filesystem::path db_file() const { return data_dir() / "quillmere.db"; }

  // env -i empties the environment, so HOME alone decides where the program keeps its data and
  // nothing from the developer's session leaks in. Output goes to files numbered by n, directly in
  // the home and outside the data directory, so wiping the data directory keeps them.
  std::string command(int n) const {
    const auto base = home_.path() / ("run" + std::to_string(n));
    return "env -i HOME=" + home_.path().string() + " " + QM_EXECUTABLE + " invoke app_get_version >" +
           base.string() + ".out 2>" + base.string() + ".err";
  }
  // The status comes from the caller because the output files do not record it; tests that launch
  // several processes in one shell line pass 0 and judge the runs by their output.
  ProgramRun collect(int n, int status) const {
    const auto base = home_.path() / ("run" + std::to_string(n));
    return {status, read_file(base.string() + ".out"), read_file(base.string() + ".err")};
  }
  ProgramRun start() {
    const int n = runs_++;
    // std::system returns a wait status, not an exit code: on Linux an exit with 101 arrives as
    // 25856 (101 * 256), and WEXITSTATUS turns it back into 101.
    const int status = std::system(command(n).c_str());
    return collect(n, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }

  // One value from the application database, read with SQLite directly.
  std::string query(const std::string& sql) const {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(db_file().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    // This stays in place when the statement fails to prepare or finds nothing, while a null
    // column gives "NULL", so a failed comparison shows which case it was.
    std::string value = "<no row>";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(stmt, 0);
      // The text belongs to the statement and dies with it, so it is copied before the finalize
      // below.
      value = text ? reinterpret_cast<const char*>(text) : "NULL";
    }
    // The statement goes first: sqlite3_close refuses to close a connection that still has
    // unfinalized statements.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return value;
  }
  // A failed ASSERT returns from this helper but not from the calling test, which is marked as
  // failed and runs on.
  void execute(const std::string& sql) const {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(db_file().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
  }

  // Derives the cipher from the key on disk, as a check independent of the running program. The
  // result of load_master_key is dereferenced unchecked, so call this after a start that left a
  // usable key file.
  AesGcmCredentialCipher cipher_from_key_file() const {
    return AesGcmCredentialCipher(derive_credential_key(*load_master_key(key_file())));
  }

  // lstat reports on a symbolic link itself instead of its target. The mask drops the file type
  // bits: 0100600 becomes 0600.
  static unsigned mode_of(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
  }

  // Ignores trailing newlines. For "a\nb\n", end is 2 and the newline before it is at 1, so one
  // character from position 2 is taken: "b". For empty output end is npos, the length wraps round
  // to 0 and the result is empty.
  static std::string last_line(const std::string& out) {
    const auto end = out.find_last_not_of('\n');
    const auto start = out.rfind('\n', end);
    return out.substr(start == std::string::npos ? 0 : start + 1,
                      end - (start == std::string::npos ? 0 : start + 1) + 1);
  }

  TempDir home_;
  // Advanced by start(); tests that call command() directly pick their own numbers and must not
  // reuse one whose output they still need.
  int runs_ = 0;
};

TEST_F(Startup, FirstStartInAnEmptyHomeAndASecondStart) {
  const ProgramRun first = start();
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(last_line(first.out), "\"0.13.0\"");
  // Both lines are searched for as one string, which also proves that v2 follows directly after
  // v1.
  EXPECT_NE(first.out.find("Applying migration: initial_schema (v1)\n"
                           "Applying migration: fix_history_connection_id (v2)\n"),
            std::string::npos);
  EXPECT_NE(first.out.find("\u2713 Migration applied successfully: assistant_database_scope\n"),
            std::string::npos);
  EXPECT_EQ(std::filesystem::file_size(key_file()), 32u);
  EXPECT_EQ(mode_of(key_file()), 0600u);
  EXPECT_EQ(mode_of(db_file()), 0600u);
  // 022 covers write access for group and others: 0755 passes, 0775 leaves 020 and fails.
  EXPECT_EQ(mode_of(data_dir()) & 022, 0u);
  EXPECT_EQ(query("SELECT MAX(version) FROM schema_migrations"), "22");
  EXPECT_EQ(query("SELECT value FROM encryption_meta WHERE key = 'credentials_migrated'"), "true");
  const std::string token = query("SELECT value FROM encryption_meta WHERE key = 'verification_token'");
  // The token in the database must verify under the key on disk, which ties the two files
  // together.
  EXPECT_TRUE(cipher_from_key_file().verify_token(token));

  const std::string key = read_file(key_file());
  const ProgramRun second = start();
  ASSERT_EQ(second.status, 0) << second.err;
  // The whole output is compared, so a migration line printed on the second start would fail here.
  EXPECT_EQ(second.out, "Database schema is up to date (version 22)\n\"0.13.0\"\n");
  EXPECT_EQ(read_file(key_file()), key);
  EXPECT_EQ(query("SELECT value FROM encryption_meta WHERE key = 'verification_token'"), token);
}

TEST_F(Startup, UnusableKeyFileStillServesWithoutACipher) {
  const std::vector<std::pair<std::string, std::function<void(const std::filesystem::path&)>>> bad_keys = {
      {"symlink",
       [](const auto& path) {
         // The link's target has the right length of 32 bytes, so the link itself is the one thing
         // wrong with this key.
         std::ofstream(path.parent_path() / "real.key") << std::string(32, 'k');
         std::filesystem::create_symlink(path.parent_path() / "real.key", path);
       }},
      {"directory", [](const auto& path) { std::filesystem::create_directory(path); }},
      {"31 bytes", [](const auto& path) { std::ofstream(path) << std::string(31, 'k'); }},
  };
  for (const auto& [name, make_bad] : bad_keys) {
    SCOPED_TRACE(name);
    // Each case starts from a new database; otherwise rows left by the previous case could affect
    // the count below.
    std::filesystem::remove_all(data_dir());
    std::filesystem::create_directories(data_dir());
    make_bad(key_file());
    const ProgramRun run = start();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(last_line(run.out), "\"0.13.0\"");
    EXPECT_NE(run.err.find("running without credential encryption"), std::string::npos) << run.err;
    EXPECT_EQ(query("SELECT count(*) FROM encryption_meta"), "0") << "sealing ran without a key";
  }
}

TEST_F(Startup, StoredSecretsAreSealedOnceAndAWrongKeyChangesNothing) {
  // A first start without a usable key leaves a database whose secrets nobody sealed.
  std::filesystem::create_directories(key_file());
  ASSERT_EQ(start().status, 0);
  execute(
      "INSERT INTO connections (id, name, database_type, config, created_at, updated_at) "
      "VALUES ('c1', 'one', 'postgresql', "
      "'{\"type\":\"postgresql\",\"auth\":{\"type\":\"password\",\"password\":\"pw\"}}', "
      "'2026-01-01 00:00:00', '2026-01-01 00:00:00')");
  // The empty directory has been blocking the key's name; once it is gone, the next start can
  // create a real key and seal the row inserted above.
  std::filesystem::remove(key_file());

  ASSERT_EQ(start().status, 0);
  const std::string sealed = query("SELECT config FROM connections WHERE id = 'c1'");
  // The quotes are part of the search, so a chance "pw" inside the sealed text does not count as a
  // match.
  EXPECT_EQ(sealed.find("\"pw\""), std::string::npos) << sealed;
  EXPECT_NE(sealed.find("\"password\":\"enc:v2:"), std::string::npos) << sealed;

  ASSERT_EQ(start().status, 0);
  // Identical text shows that a value already sealed is not sealed a second time.
  EXPECT_EQ(query("SELECT config FROM connections WHERE id = 'c1'"), sealed);

  // Another key: start-up goes on, reports the mismatch, and changes nothing stored.
  const std::string token = query("SELECT value FROM encryption_meta WHERE key = 'verification_token'");
  // The replacement has the valid length of 32 bytes, so it is accepted as a key and the mismatch
  // shows up later, against the stored token. Truncating in place also keeps the file's
  // permissions.
  std::ofstream(key_file(), std::ios::binary | std::ios::trunc) << std::string(32, 'w');
  const ProgramRun wrong = start();
  EXPECT_EQ(wrong.status, 0);
  EXPECT_EQ(last_line(wrong.out), "\"0.13.0\"");
  EXPECT_NE(wrong.err.find("does not match"), std::string::npos) << wrong.err;
  EXPECT_EQ(query("SELECT config FROM connections WHERE id = 'c1'"), sealed);
  EXPECT_EQ(query("SELECT value FROM encryption_meta WHERE key = 'verification_token'"), token);
}

TEST_F(Startup, UnusableDirectoryOrDatabaseEndsStartUp) {
  // A directory under the database's name lets the data directory itself be usable while the open
  // fails.
  std::filesystem::create_directories(data_dir() / "quillmere.db");
  const ProgramRun no_database = start();
  EXPECT_EQ(no_database.status, 101);
  EXPECT_NE(no_database.err.find("building the application failed: [SYS_003] Failed to open database"),
            std::string::npos)
      << no_database.err;
  EXPECT_EQ(no_database.out.find("0.13.0"), std::string::npos);

  // With a plain file named .local, the data directory below it cannot be created, so start-up
  // ends before any output.
  std::filesystem::remove_all(home_.path() / ".local");
  std::ofstream(home_.path() / ".local") << "a file where a directory belongs";
  const ProgramRun no_directory = start();
  EXPECT_EQ(no_directory.status, 101);
  EXPECT_NE(no_directory.err.find("building the application failed: "), std::string::npos);
  EXPECT_EQ(no_directory.out, "");
}

TEST_F(Startup, ProcessesStartingTogetherShareOneKey) {
  // Both commands run in the background of one shell. A bare wait returns 0 whatever the commands
  // returned, so the assertion below covers the shell, and the runs are judged by their last
  // lines.
  const std::string both = "(" + command(0) + ") & (" + command(1) + ") & wait";
  ASSERT_EQ(std::system(both.c_str()), 0);
  for (int n = 0; n < 2; ++n) {
    const ProgramRun run = collect(n, 0);
    EXPECT_EQ(last_line(run.out), "\"0.13.0\"") << run.err;
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(data_dir())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  // The exact list shows that neither process left a temporary key file behind. It is sorted first
  // because directory order is unspecified.
  EXPECT_EQ(names, (std::vector<std::string>{"credential.key", "quillmere.db"}));
  EXPECT_TRUE(cipher_from_key_file().verify_token(
      query("SELECT value FROM encryption_meta WHERE key = 'verification_token'")));
}

// A start killed between linking its key and removing the temporary left a second name of the key
// (or an old never-linked key); the next start removes both, and leaves a fresh one to its owner.
TEST_F(Startup, StaleKeyTemporariesAreRemovedAtStart) {
  ASSERT_EQ(start().status, 0);
  const auto linked = data_dir() / "credential.key.tmp-Ab12Cd";
  const auto orphan = data_dir() / "credential.key.tmp-Ef34Gh";
  const auto fresh = data_dir() / "credential.key.tmp-Ij56Kl";
  // The key file now has two names and a link count of 2; the last check expects 1 again.
  std::filesystem::create_hard_link(key_file(), linked);
  std::ofstream(orphan) << std::string(32, 'k');
  std::ofstream(fresh) << std::string(32, 'k');
  // An hour makes the orphan old, while the fresh file keeps the time of its creation a moment
  // ago.
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  std::filesystem::last_write_time(orphan, old);
  std::filesystem::last_write_time(key_file(), old);  // the hard link shares it: age is not why it goes
  ASSERT_EQ(start().status, 0);
  EXPECT_FALSE(std::filesystem::exists(linked));
  EXPECT_FALSE(std::filesystem::exists(orphan));
  EXPECT_TRUE(std::filesystem::exists(fresh));
  EXPECT_EQ(std::filesystem::hard_link_count(key_file()), 1u);
}

// Processes starting together on a new home each report the version the file has once they are
// done, never the one read before another process applied the migrations.
TEST_F(Startup, ProcessesStartingTogetherReportTheFinalVersion) {
  // How the processes interleave differs from run to run, so several rounds give a race more
  // chances to show.
  for (int round = 0; round < 5; ++round) {
    std::filesystem::remove_all(home_.path() / ".local");
    std::string all;
    // 4 * round + n gives each process its own output files: round 2, n 3 writes run11, and the
    // five rounds use 0 to 19.
    for (int n = 0; n < 4; ++n) all += "(" + command(4 * round + n) + ") & ";
    ASSERT_EQ(std::system((all + "wait").c_str()), 0);
    for (int n = 0; n < 4; ++n) {
      const ProgramRun run = collect(4 * round + n, 0);
      EXPECT_EQ(last_line(run.out), "\"0.13.0\"") << run.err;
      const auto up_to_date = run.out.find("Database schema is up to date");
      // A process that applied the migrations itself need not print this line, so its absence is
      // accepted; when present, it must name version 22.
      if (up_to_date != std::string::npos) {
        EXPECT_EQ(run.out.substr(up_to_date, run.out.find('\n', up_to_date) - up_to_date),
                  "Database schema is up to date (version 22)");
      }
    }
  }
}

}  // namespace
}  // namespace quillmere::testing_storage
