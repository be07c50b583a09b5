/*
 * Verifies the database schema and the data changes its migrations make. A test either opens a new
 * database at the latest version, or stops at an earlier one, inserts rows in the shape of that
 * time, closes it and reopens it to run the remaining migrations. The schema and seed rows are
 * compared as text with a golden fixture, so any change to either needs a matching fixture.
 * Further tests exercise constraints, cascades and automatic updates by running SQL directly.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "repositories/sqlite/sqlite_error.h"
#include "storage_test_util.h"

namespace quillmere::testing_storage {
namespace {

// A missing fixture gives an empty string, which shows up as a failed comparison with the dump
// rather than as a file error.
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(QM_SOURCE_DIR) + "/tests/fixtures/storage/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string seed_rows(Storage& storage) {
  std::string out;
  // Ordering by rowid makes the order of the seed rows part of the golden text, not just their
  // content.
  for (const auto& row : column(storage,
                                "SELECT 'tag ' || id || ' ' || label || ' ' || color FROM connection_tags "
                                "ORDER BY rowid")) {
    out += row + "\n";
  }
  for (const auto& row : column(storage,
                                "SELECT 'setting ' || key || ' ' || value FROM "
                                "user_settings ORDER BY rowid")) {
    out += row + "\n";
  }
  return out;
}

std::string full_dump(Storage& storage) { return dump_schema(storage) + seed_rows(storage); }

TEST(Schema, MatchesGoldenAfterLastMigration) {
  TempDir dir;
  auto storage = open_quietly(dir.path() / "quillmere.db");
  EXPECT_EQ(schema_version(*storage), 22);
  EXPECT_EQ(full_dump(*storage), read_fixture("schema_v22.txt"));
  // AUTOINCREMENT of history.id, which the column listing cannot show.
  EXPECT_EQ(scalar(*storage, "SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_sequence'"), "1");
}

// A database stopped at every earlier version, holding a few rows, upgrades to the same schema
// and keeps its rows.
TEST(Schema, UpgradesFromEveryEarlierVersion) {
  // Version 0 is a database on which no migration has run, so the loop covers 22 starting points,
  // from 0 to 21.
  for (int version = 0; version < 22; ++version) {
    SCOPED_TRACE("from version " + std::to_string(version));
    TempDir dir;
    const auto path = dir.path() / "quillmere.db";
    {
      // The handle lives only in this block, so the old database is released before the full
      // migration list opens the same path.
      auto storage = open_quietly(path, migrations_up_to(version));
      ASSERT_EQ(schema_version(*storage), version);
      if (version >= 1) {
        // The history row carries the current time because entries older than thirty days are
        // pruned. A fixed date would make this test start failing as time passes.
        exec(*storage,
             "INSERT INTO connections (id, name, database_type, config, created_at, updated_at) "
             "VALUES ('c1', 'one', 'sqlite', '{\"type\":\"sqlite\"}', '2026-01-01 00:00:00', "
             "'2026-01-01 00:00:00');"
             "INSERT INTO history (connection_id, sql, status, duration_ms, executed_at) VALUES "
             "('c1', 'SELECT 1', 'success', 3, datetime('now'));");
      }
      // Filter states are inserted from version 5 on, and the check after the upgrade uses the
      // same bound.
      if (version >= 5) {
        exec(*storage,
             "INSERT INTO table_filter_states (id, connection_id, database_name, table_name, "
             "filters) VALUES ('f1', 'c1', 'main', 't', '[]')");
      }
    }
    auto storage = open_quietly(path);
    EXPECT_EQ(schema_version(*storage), 22);
    // The dump includes the seed rows, so an upgrade that seeded twice or lost a default would
    // fail here too.
    EXPECT_EQ(full_dump(*storage), read_fixture("schema_v22.txt"));
    if (version >= 1) {
      // Renumbered only when it was stored before the renumbering migration.
      EXPECT_EQ(scalar(*storage, "SELECT name || ' ' || order_index FROM connections"),
                version < 7 ? "one 100" : "one 0");
      EXPECT_EQ(scalar(*storage, "SELECT connection_id || ' ' || sql FROM history"), "c1 SELECT 1");
    }
    if (version >= 5) {
      EXPECT_EQ(scalar(*storage, "SELECT id FROM table_filter_states"), "f1");
    }
  }
}

TEST(Schema, ConnectionNamesStayUnique) {
  TempDir dir;
  auto storage = open_quietly(dir.path() / "quillmere.db");
  exec(*storage,
       "INSERT INTO connections (id, name, database_type, config, created_at, "
       "updated_at) VALUES ('a', 'same', 'sqlite', '{}', 't', 't')");
  try {
    // The ids differ, so only the name can collide.
    exec(*storage,
         "INSERT INTO connections (id, name, database_type, config, created_at, "
         "updated_at) VALUES ('b', 'same', 'sqlite', '{}', 't', 't')");
    FAIL() << "duplicate name accepted";
  } catch (const SqliteError& e) {
    // exec lets the SqliteError through, and its text names the column, which rules out a failure
    // from another constraint.
    EXPECT_NE(std::string(e.what()).find("UNIQUE constraint failed: connections.name"), std::string::npos);
  }
}

TEST(Schema, HistoryConnectionIdsBecomeText) {
  TempDir dir;
  const auto path = dir.path() / "quillmere.db";
  {
    auto storage = open_quietly(path, migrations_up_to(1));
    // The connection id is the text '7', while history refers to it by the integer 7, as was
    // possible at version 1.
    exec(*storage,
         "INSERT INTO connections (id, name, database_type, config, created_at, updated_at) "
         "VALUES ('7', 'seven', 'sqlite', '{}', 't', 't');"
         "INSERT INTO history (connection_id, sql, status, duration_ms, executed_at) VALUES "
         "(7, 'SELECT 1', 'success', 1, datetime('now')), (7, 'SELECT 2', 'error', 2, "
         "datetime('now'));");
  }
  auto storage = open_quietly(path);
  // typeof is needed because the integer 7 and the text '7' look alike once concatenated.
  EXPECT_EQ(column(*storage,
                   "SELECT typeof(connection_id) || ':' || connection_id || ':' || sql "
                   "FROM history ORDER BY id"),
            (std::vector<std::string>{"text:7:SELECT 1", "text:7:SELECT 2"}));
}

TEST(Schema, UnpositionedRowsAreNumberedInCreationOrder) {
  TempDir dir;
  const auto path = dir.path() / "quillmere.db";
  {
    auto storage = open_quietly(path, migrations_up_to(6));
    // An order_index of 0 means not yet positioned. In group g, ordered by creation, a is first
    // and gets 100. k keeps its 5 but still uses up the second place, so the two rows of January
    // 3rd get 300 and 400. Their tie puts b before c although c was inserted first. The row
    // without a group starts its own count at 100.
    exec(*storage,
         "INSERT INTO connection_groups (id, name, order_index, created_at, updated_at) VALUES "
         "('g', 'G', 0, '2026-01-01', '2026-01-01');"
         "INSERT INTO connections (id, name, database_type, config, group_id, order_index, "
         "created_at, updated_at) VALUES "
         "('c', 'third', 'sqlite', '{}', 'g', 0, '2026-01-03', 't'),"
         "('a', 'first', 'sqlite', '{}', 'g', 0, '2026-01-01', 't'),"
         "('k', 'kept', 'sqlite', '{}', 'g', 5, '2026-01-02', 't'),"
         "('b', 'tie', 'sqlite', '{}', 'g', 0, '2026-01-03', 't'),"
         "('u', 'ungrouped', 'sqlite', '{}', NULL, 0, '2026-01-09', 't');");
  }
  auto storage = open_quietly(path);
  EXPECT_EQ(column(*storage, "SELECT id || '=' || order_index FROM connections ORDER BY id"),
            (std::vector<std::string>{"a=100", "b=300", "c=400", "k=5", "u=100"}));
  // Groups are renumbered by the same upgrade: the single one goes from 0 to 100.
  EXPECT_EQ(scalar(*storage, "SELECT order_index FROM connection_groups"), "100");
}

TEST(Schema, RebuildDropsOrphansAndCascades) {
  TempDir dir;
  const auto path = dir.path() / "quillmere.db";
  {
    auto storage = open_quietly(path, migrations_up_to(17));
    // Version 17 accepts rows that point at the connection 'gone', which does not exist. The
    // upgrade has to drop them while keeping those of 'live'.
    exec(*storage,
         "INSERT INTO connections (id, name, database_type, config, created_at, updated_at) "
         "VALUES ('live', 'live', 'sqlite', '{}', 't', 't');"
         "INSERT INTO table_filter_states (id, connection_id, database_name, table_name, filters) "
         "VALUES ('f-live', 'live', 'main', 't', '[]'), ('f-gone', 'gone', 'main', 't', '[]');"
         "INSERT INTO backup_history (id, connection_id, connection_name, database_type, "
         "operation, file_path, status) VALUES "
         "('b-live', 'live', 'live', 'sqlite', 'backup', '/x', 'success'),"
         "('b-gone', 'gone', 'gone', 'sqlite', 'restore', '/y', 'failed');");
  }
  auto storage = open_quietly(path);
  EXPECT_EQ(column(*storage, "SELECT id FROM table_filter_states"), std::vector<std::string>{"f-live"});
  EXPECT_EQ(column(*storage, "SELECT id FROM backup_history"), std::vector<std::string>{"b-live"});
  // SQLite keeps this switch per connection, not in the file, and ignores foreign keys while it is
  // off. The cascades below depend on it being on after the upgrade.
  EXPECT_EQ(scalar(*storage, "PRAGMA foreign_keys"), "1");
  // One delete must clear the dependent rows from both tables.
  exec(*storage, "DELETE FROM connections WHERE id = 'live'");
  EXPECT_EQ(scalar(*storage, "SELECT count(*) FROM table_filter_states"), "0");
  EXPECT_EQ(scalar(*storage, "SELECT count(*) FROM backup_history"), "0");
}

TEST(Schema, BackupHistoryChecksItsTexts) {
  TempDir dir;
  auto storage = open_quietly(dir.path() / "quillmere.db");
  exec(*storage,
       "INSERT INTO connections (id, name, database_type, config, created_at, "
       "updated_at) VALUES ('c', 'c', 'sqlite', '{}', 't', 't')");
  // Each row has a single wrong text, the operation in the first and the status in the second. The
  // connection exists, so a foreign key cannot be what fails.
  const char* bad[] = {
      "('x', 'c', 'c', 'sqlite', 'copy', '/x', 'success')",
      "('x', 'c', 'c', 'sqlite', 'backup', '/x', 'done')",
  };
  for (const char* values : bad) {
    EXPECT_THROW(exec(*storage, std::string("INSERT INTO backup_history (id, connection_id, "
                                            "connection_name, database_type, operation, "
                                            "file_path, status) VALUES ") +
                                    values),
                 SqliteError)
        << values;
  }
}

TEST(Schema, ExistingSettingsKeepTheirValues) {
  TempDir dir;
  const auto path = dir.path() / "quillmere.db";
  {
    auto storage = open_quietly(path, migrations_up_to(16));
    // The table is made by hand at version 16, so the later migrations meet a user_settings table
    // that already exists and holds a value.
    exec(*storage,
         "CREATE TABLE user_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL, updated_at TEXT "
         "NOT NULL DEFAULT (datetime('now')));"
         "INSERT INTO user_settings (key, value) VALUES ('logging.level', 'debug');");
  }
  auto storage = open_quietly(path);
  EXPECT_EQ(scalar(*storage, "SELECT value FROM user_settings WHERE key = 'logging.level'"), "debug");
  // The upgrade adds twelve settings around the row inserted above instead of skipping the whole
  // seed.
  EXPECT_EQ(scalar(*storage, "SELECT count(*) FROM user_settings"), "13");
}

TEST(Schema, HistoryKeepsThirtyDays) {
  TempDir dir;
  auto storage = open_quietly(dir.path() / "quillmere.db");
  // The two ages sit one day on either side of the limit, which keeps the test clear of the exact
  // boundary.
  exec(*storage,
       "INSERT INTO connections (id, name, database_type, config, created_at, updated_at) VALUES "
       "('c', 'c', 'sqlite', '{}', 't', 't');"
       "INSERT INTO history (connection_id, sql, status, duration_ms, executed_at) VALUES "
       "('c', 'old', 'success', 1, datetime('now', '-31 days'));"
       "INSERT INTO history (connection_id, sql, status, duration_ms, executed_at) VALUES "
       "('c', 'recent', 'success', 1, datetime('now', '-29 days'));");
  EXPECT_EQ(column(*storage, "SELECT sql FROM history"), std::vector<std::string>{"recent"});
  // Inserting an expired entry succeeds but it is gone at once, so pruning also applies to the row
  // that has just been added.
  exec(*storage,
       "INSERT INTO history (connection_id, sql, status, duration_ms, executed_at) "
       "VALUES ('c', 'ancient', 'success', 1, '2000-01-01 00:00:00')");
  EXPECT_EQ(column(*storage, "SELECT sql FROM history"), std::vector<std::string>{"recent"});
}

TEST(Schema, FilterStateUpdateRefreshesItsTimestamp) {
  TempDir dir;
  auto storage = open_quietly(dir.path() / "quillmere.db");
  // The UPDATE changes only the filters and does not mention updated_at.
  exec(*storage,
       "INSERT INTO connections (id, name, database_type, config, created_at, updated_at) VALUES "
       "('c', 'c', 'sqlite', '{}', 't', 't');"
       "INSERT INTO table_filter_states (id, connection_id, database_name, table_name, filters, "
       "updated_at) VALUES ('f', 'c', 'main', 't', '[]', '2000-01-01 00:00:00');"
       "UPDATE table_filter_states SET filters = '[1]' WHERE id = 'f';");
  EXPECT_NE(scalar(*storage, "SELECT updated_at FROM table_filter_states"), "2000-01-01 00:00:00");
  // A timestamp set explicitly is kept, so the automatic refresh must not overwrite it.
  exec(*storage, "UPDATE table_filter_states SET updated_at = '2001-01-01 00:00:00'");
  EXPECT_EQ(scalar(*storage, "SELECT updated_at FROM table_filter_states"), "2001-01-01 00:00:00");
}

}  // namespace
}  // namespace quillmere::testing_storage
