/*
 * Runs the SQLite backup engine on small database files, with no server involved. Each test starts
 * from a fresh temporary directory holding a two-row source database, backs it up as a binary copy
 * or an SQL dump, or restores a prepared file by replacing the target or executing SQL on it. The
 * results are then read back through SQLite or compared byte by byte. Progress records of both
 * operations collect in one list, and a search for staged files shows whether a replacing restore
 * cleaned up after itself.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "backup_restore/sqlite_files.h"
#include "domain/connections/connection_config.h"
#include "providers/backup_restore/clients/sqlite.h"
#include "support/expect_app_error.h"
#include "support/temp_dir.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using testing::expect_app_error;

class SqliteEngine : public ::testing::Test {
 protected:
  SqliteEngine() {
    source_ = dir_.path() / "source.db";
    testing::write_sqlite_file(source_,
                               "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT);"
                               "INSERT INTO t (v) VALUES ('a'), ('b');");
  }
  BackupResult backup(BackupConfig config, const std::string& url) {
    return engine_.backup(config, url, connection_, progress(), cancel_);
  }
  BackupResult restore(RestoreConfig config, const std::string& url) {
    return engine_.restore(config, url, connection_, progress(), cancel_);
  }
  ProgressCallback progress() {
    // The callback holds a pointer to the fixture, so it must not be called after the test has
    // ended.
    return [this](const BackupProgress& record) { records_.push_back(record); };
  }
  std::vector<fs::path> staged_files() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      // A replacing restore stages its file under this prefix. The tests keep their targets
      // directly in dir_, so a leftover would be found here.
      if (entry.path().filename().string().starts_with(".restore-")) found.push_back(entry.path());
    }
    return found;
  }

  // Has to stay above source_, which the constructor derives from it. Being destroyed after the
  // engine, it also outlives anything the engine holds open.
  testing::TempDir dir_;
  fs::path source_;
  SqliteBackupEngine engine_;
  ConnectionConfig connection_;
  CancelFlag cancel_ = std::make_shared<std::atomic<bool>>(false);
  std::vector<BackupProgress> records_;
};

TEST_F(SqliteEngine, CopyAndDumpBackUpTheWholeDatabase) {
  for (auto format : {SqliteBackupFormat::BinaryCopy, SqliteBackupFormat::SqlDump}) {
    // The restore at the end of each round adds records too, and the exact count below would
    // include them.
    records_.clear();
    // The source has no tables "x" and "y". The backup succeeds and still holds t, so a table
    // selection does not narrow what is saved.
    BackupConfig config{.output_path = (dir_.path() / "out").string(),
                        .scope = BackupScope::SelectedTables,
                        .selected_items = {"x", "y"}};
    config.sqlite = SqliteBackupOptions{format};
    auto result = backup(config, "sqlite://" + source_.string());
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.file_size, fs::file_size(dir_.path() / "out"));
    // Owner-only from the start, whatever the process umask lets through.
    EXPECT_EQ(fs::status(dir_.path() / "out").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(records_.size(), 2u);
    EXPECT_EQ(records_[0].current_object, "Starting SQLite backup...");
    EXPECT_EQ(records_[1].percent, 100.0f);
    EXPECT_EQ(records_[1].status, BackupProgressStatus::Success);
    fs::path restored = dir_.path() / "restored.db";
    // Without this the second round would find the first round's database, and its rows could hide
    // a failed restore.
    fs::remove(restored);
    RestoreConfig restore_config{.input_path = (dir_.path() / "out").string()};
    // The first option chooses between replacing the target (true) and executing SQL on it
    // (false). A dump is text and needs the second; the binary copy goes with the default, which
    // replaces.
    if (format == SqliteBackupFormat::SqlDump) restore_config.sqlite = SqliteRestoreOptions{false, true};
    restore(restore_config, restored.string());
    EXPECT_EQ(testing::sqlite_rows(restored, "SELECT v FROM t ORDER BY id"), "a\nb");
    // The next format must create the file anew for the permission check to say anything about
    // creation.
    fs::remove(dir_.path() / "out");
  }
}

// The source is opened read-only without the create flag: a missing file is an error, not an
// empty backup of a database made on the spot.
TEST_F(SqliteEngine, MissingSourceFailsInEachFormat) {
  const std::string missing = (dir_.path() / "missing.db").string();
  BackupConfig config{.output_path = (dir_.path() / "out.db").string()};
  expect_app_error([&] { backup(config, missing); }, AppErrorKind::BACKUP_001,
                   "Failed to open source database: unable to open database file");
  config.sqlite = SqliteBackupOptions{SqliteBackupFormat::SqlDump};
  expect_app_error([&] { backup(config, missing); }, AppErrorKind::BACKUP_001,
                   "Failed to open database: unable to open database file");
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(SqliteEngine, RequestChecks) {
  // Nothing is left once the scheme is removed, and this is refused before any file is opened.
  expect_app_error([&] { backup(BackupConfig{.output_path = "x"}, "sqlite://"); }, AppErrorKind::BACKUP_001,
                   "Empty SQLite database path");
  expect_app_error(
      [&] { backup(BackupConfig{.output_path = "x", .scope = BackupScope::SelectedCollections}, "a"); },
      AppErrorKind::BACKUP_001, "No tables/collections selected for a 'Selected' backup scope.");
  // Without options a restore replaces the target, which an SQL script cannot do.
  auto sql = dir_.write_file("x.sql", "CREATE TABLE z (a);");
  expect_app_error([&] { restore(RestoreConfig{.input_path = sql.string()}, source_.string()); },
                   AppErrorKind::BACKUP_002,
                   "Cannot replace database with an SQL file. Use 'Execute SQL' mode instead.");
  // The extension check is case-sensitive: "x.SQL" is not taken for a script, so the refusal comes
  // from looking at its contents instead.
  auto upper = dir_.write_file("x.SQL", "CREATE TABLE z (a);");
  expect_app_error([&] { restore(RestoreConfig{.input_path = upper.string()}, source_.string()); },
                   AppErrorKind::BACKUP_002, "Source file is not a valid SQLite database");
  // With no extension to go by, the contents reveal a database, and execute mode must refuse it.
  fs::copy_file(source_, dir_.path() / "noext");
  RestoreConfig execute{.input_path = (dir_.path() / "noext").string(),
                        .sqlite = SqliteRestoreOptions{false, false}};
  expect_app_error([&] { restore(execute, source_.string()); }, AppErrorKind::BACKUP_002,
                   "Cannot execute a binary SQLite file as SQL. Use 'Replace Database' mode instead.");
}

TEST_F(SqliteEngine, DetectsFormats) {
  // An extension that tells nothing leaves the decision to the contents: a real database is
  // "binary", plain text has no format. The /nowhere paths below do not exist, so their names
  // alone decide.
  fs::copy_file(source_, dir_.path() / "copy.bak");
  auto text = dir_.write_file("plain.txt", "hello");
  EXPECT_EQ(engine_.detect_restore_format((dir_.path() / "copy.bak").string()), "binary");
  EXPECT_EQ(engine_.detect_restore_format(text.string()), std::nullopt);
  EXPECT_EQ(engine_.detect_restore_format("/nowhere/x.sqlite3"), "binary");
  EXPECT_EQ(engine_.detect_restore_format("/nowhere/x.sql"), "sql");
}

TEST_F(SqliteEngine, FailedQuickCheckLeavesTargetUnchanged) {
  // A file with the signature whose pages are garbage.
  std::string broken = testing::read_whole_file(source_);
  // The SQLite header fills the first 100 bytes and begins with the signature. Keeping it lets the
  // file pass the signature test, so that the deeper check of the staged copy has to reject it.
  for (std::size_t i = 100; i < broken.size(); ++i) broken[i] = static_cast<char>(0x5A);
  auto input = dir_.write_file("broken.db", broken);
  const fs::path target = dir_.path() / "target.db";
  fs::copy_file(source_, target);
  const std::string before = testing::read_whole_file(target);
  // The end of the message is SQLite's own wording, so only the beginning is compared, which
  // expect_app_error is not used for here.
  try {
    restore(RestoreConfig{.input_path = input.string()}, target.string());
    FAIL() << "expected BACKUP_002";
  } catch (const AppError& error) {
    EXPECT_TRUE(error.is(AppErrorKind::BACKUP_002));
    EXPECT_TRUE(error.message().starts_with("Staged restore file is not a valid SQLite database: "))
        << error.message();
  }
  // The check runs on the staged copy before the target is replaced, so the target must stay
  // identical to the byte.
  EXPECT_EQ(testing::read_whole_file(target), before);
  EXPECT_TRUE(staged_files().empty());
}

TEST_F(SqliteEngine, ReplaceRemovesSidecarsAndChecksIntegrity) {
  const fs::path target = dir_.path() / "target.db";
  testing::write_sqlite_file(target, "CREATE TABLE old (a);");
  // A write-ahead log belongs to the database it was written for; left in place, it would sit
  // beside a new file it does not match.
  dir_.write_file("target.db-wal", "");
  auto result =
      restore(RestoreConfig{.input_path = source_.string(), .sqlite = SqliteRestoreOptions{true, true}},
              target.string());
  EXPECT_FALSE(result.warning.has_value());
  EXPECT_FALSE(fs::exists(dir_.path() / "target.db-wal"));
  EXPECT_EQ(testing::sqlite_rows(target, "SELECT count(*) FROM t"), "2");
  EXPECT_TRUE(staged_files().empty());
  EXPECT_EQ(records_.back().current_object, "Restore completed");
}

TEST_F(SqliteEngine, FailingSqlKeepsWhatRanBefore) {
  const fs::path target = dir_.path() / "exec.db";
  // The third statement fails because its table does not exist. The script opens no transaction,
  // so the first two are already committed and the row stays.
  auto script =
      dir_.write_file("s.sql", "CREATE TABLE a (x); INSERT INTO a VALUES (1); INSERT INTO nope VALUES (2);");
  expect_app_error(
      [&] {
        restore(RestoreConfig{.input_path = script.string(), .sqlite = SqliteRestoreOptions{false}},
                target.string());
      },
      AppErrorKind::BACKUP_002, "Failed to execute SQL restore: no such table: nope");
  EXPECT_EQ(testing::sqlite_rows(target, "SELECT x FROM a"), "1");
}

TEST_F(SqliteEngine, CancelledCopyStops) {
  // A flag of its own, set before the start, is passed directly to the engine, together with a
  // null progress callback.
  auto cancelled = std::make_shared<std::atomic<bool>>(true);
  expect_app_error(
      [&] {
        engine_.backup(BackupConfig{.output_path = (dir_.path() / "c.db").string()}, source_.string(),
                       connection_, nullptr, cancelled);
      },
      AppErrorKind::BACKUP_005, "Backup cancelled");
}

}  // namespace
}  // namespace quillmere
