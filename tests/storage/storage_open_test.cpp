/*
 * Checks what opening a database does to the file: which migrations run, what is printed, which
 * mode the file gets and what a failure leaves behind. Most tests prepare a file with open_quietly
 * at a chosen migration count, change it with exec, open it again and read the outcome through
 * scalar and schema_version. Inner blocks end the life of one Storage before the same path is
 * opened again. Failures are expected as AppError with code SYS_003, and the message prefix tells
 * opening, running and recording apart.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "repositories/sqlite/migrations.h"
#include "storage_test_util.h"
#include "support/error/app_error.h"

namespace quillmere::testing_storage {
namespace {

// stat follows symbolic links, so this is the mode of the file finally reached.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// Returns what was printed during the open. Use open_quietly where a throw is expected, since that
// helper also ends the capture on the way out.
std::string open_and_capture(const std::filesystem::path& path) {
  ::testing::internal::CaptureStdout();
  auto storage = Storage::open(path);
  return ::testing::internal::GetCapturedStdout();
}

TEST(StorageOpen, FirstOpenAppliesEveryMigrationAndSecondNone) {
  TempDir dir;
  // The "nested" directory does not exist yet, so the open has to create it.
  const auto path = dir.path() / "nested" / "quillmere.db";
  const std::string first = open_and_capture(path);
  // One transaction: every migration runs, then every one is reported applied after the commit.
  std::string expected;
  for (const Migration& m : built_in_migrations())
    expected += "Applying migration: " + std::string(m.name) + " (v" + std::to_string(m.version) + ")\n";
  for (const Migration& m : built_in_migrations())
    expected += "\u2713 Migration applied successfully: " + std::string(m.name) + "\n";
  EXPECT_EQ(first, expected);
  EXPECT_EQ(mode_of(path), 0600u);

  ::chmod(path.c_str(), 0644);
  EXPECT_EQ(open_and_capture(path), "Database schema is up to date (version 22)\n");
  // The mode was loosened to 0644 above; opening an existing file must tighten it again, not just
  // creating one.
  EXPECT_EQ(mode_of(path), 0600u);
}

TEST(StorageOpen, NewerDatabaseIsLeftAlone) {
  TempDir dir;
  const auto path = dir.path() / "quillmere.db";
  {
    auto storage = open_quietly(path);
    // Version 40 is above the highest built-in one, 22, as if a later program had used this file.
    exec(*storage, "INSERT INTO schema_migrations VALUES (40, 'from_the_future', 'now')");
  }
  EXPECT_EQ(open_and_capture(path), "Database schema is up to date (version 40)\n");
}

TEST(StorageOpen, InMemoryNameTouchesNoFile) {
  TempDir dir;
  const auto cwd = std::filesystem::current_path();
  // If the name were taken for a path, a file called ":memory:" would appear in the working
  // directory; moving into the empty directory makes that visible to the last check.
  std::filesystem::current_path(dir.path());
  auto storage = open_quietly(":memory:");
  std::filesystem::current_path(cwd);
  EXPECT_EQ(schema_version(*storage), 22);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(StorageOpen, UnopenableFileFailsWithSys003) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "quillmere.db");
  try {
    open_quietly(dir.path() / "quillmere.db");
    FAIL() << "opened a directory";
  } catch (const AppError& e) {
    EXPECT_EQ(e.code(), "SYS_003");
    // rfind with position 0 can match at the start alone, so this is a prefix test that leaves
    // SQLite's own wording open.
    EXPECT_EQ(e.message().rfind("Failed to open database: ", 0), 0u) << e.message();
  }
}

// A migration that fails part-way leaves nothing of itself behind: the database stays at the
// version before it, and the next start applies it in full.
TEST(StorageOpen, FailedMigrationRollsBackAndIsRetried) {
  TempDir dir;
  const auto path = dir.path() / "quillmere.db";
  {
    auto storage = open_quietly(path, migrations_up_to(4));
    // Migration 5 creates this table "if not exists", then fails to index the view.
    exec(*storage, "CREATE VIEW table_filter_states AS SELECT 1 AS connection_id");
  }
  try {
    open_quietly(path);
    FAIL() << "migration 5 did not fail";
  } catch (const AppError& e) {
    EXPECT_EQ(e.code(), "SYS_003");
    EXPECT_EQ(e.message().rfind("Failed to run migration table_filter_states: ", 0), 0u) << e.message();
  }
  {
    // Opening with the same four migrations shows the state after the failure without trying
    // migration 5 again.
    auto storage = open_quietly(path, migrations_up_to(4));
    EXPECT_EQ(schema_version(*storage), 4);
    EXPECT_EQ(scalar(*storage,
                     "SELECT count(*) FROM sqlite_master WHERE name LIKE "
                     "'idx_table_filter_states%'"),
              "0");
    // With the view gone, the name is free for the table, and the retry below can get through to
    // version 22.
    exec(*storage, "DROP VIEW table_filter_states");
  }
  auto storage = open_quietly(path);
  EXPECT_EQ(schema_version(*storage), 22);
}

// A new database takes its migrations in one transaction: a failure in the last leaves nothing of
// the earlier ones, foreign keys are on again, and the next start applies them all.
TEST(StorageOpen, NewDatabaseFailingLateKeepsNothingOfTheEarlierMigrations) {
  TempDir dir;
  const auto path = dir.path() / "quillmere.db";
  std::vector<Migration> failing(migrations_up_to(4).begin(), migrations_up_to(4).end());
  // The script creates a table before its failing statement, so there is work of its own to undo
  // besides that of the four migrations before it.
  failing.push_back(
      {5, "broken", "CREATE TABLE made_then_undone (x);\nSELECT nothing FROM no_such_table;\n"});
  try {
    open_quietly(path, failing);
    FAIL() << "the broken migration did not fail";
  } catch (const AppError& e) {
    EXPECT_EQ(e.code(), "SYS_003");
    EXPECT_EQ(e.message().rfind("Failed to run migration broken: ", 0), 0u) << e.message();
  }
  {
    // An empty migration list opens the file without applying anything, so the checks see what the
    // failed open left.
    auto storage = open_quietly(path, {});
    EXPECT_EQ(schema_version(*storage), 0);
    EXPECT_EQ(scalar(*storage, "SELECT group_concat(name) FROM sqlite_master WHERE type = 'table'"),
              "schema_migrations");
  }
  auto storage = open_quietly(path);
  EXPECT_EQ(schema_version(*storage), 22);
  EXPECT_EQ(scalar(*storage, "PRAGMA foreign_keys"), "1");
  // The foreign key on this table comes with a later migration, so finding it confirms the full
  // run.
  EXPECT_EQ(scalar(*storage, "SELECT count(*) FROM pragma_foreign_key_list('table_filter_states')"), "1");
}

// The version row commits with its migration: a failure to record it undoes the migration.
TEST(StorageOpen, FailedRecordingUndoesTheMigration) {
  TempDir dir;
  const auto path = dir.path() / "quillmere.db";
  {
    auto storage = open_quietly(path, migrations_up_to(17));
    // The trigger refuses the version row of migration 18 and no other, so the migration's own
    // statements succeed and the recording fails. The filter row names a connection that does not
    // exist, which version 17 accepts because the table has no foreign key yet.
    exec(*storage,
         "CREATE TRIGGER refuse BEFORE INSERT ON schema_migrations WHEN NEW.version = 18 "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END;"
         "INSERT INTO connections (id, name, database_type, config, created_at, updated_at) "
         "VALUES ('c', 'c', 'sqlite', '{}', 't', 't');"
         "INSERT INTO table_filter_states (id, connection_id, database_name, table_name, filters) "
         "VALUES ('orphan', 'gone', 'main', 't', '[]');");
  }
  try {
    open_quietly(path);
    FAIL() << "recording did not fail";
  } catch (const AppError& e) {
    EXPECT_EQ(e.code(), "SYS_003");
    // The text after the colon is the trigger's own message, which proves that the insert of the
    // version row was what failed.
    EXPECT_EQ(e.message(), "Failed to record migration add_cascade_fk: refused");
  }
  auto storage = open_quietly(path, migrations_up_to(17));
  EXPECT_EQ(schema_version(*storage), 17);
  // The orphan row and, below, the missing foreign key show that the table is as it was before
  // migration 18.
  EXPECT_EQ(scalar(*storage, "SELECT id FROM table_filter_states"), "orphan");
  EXPECT_EQ(scalar(*storage, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(scalar(*storage, "SELECT count(*) FROM pragma_foreign_key_list('table_filter_states')"), "0");
}

}  // namespace
}  // namespace quillmere::testing_storage
