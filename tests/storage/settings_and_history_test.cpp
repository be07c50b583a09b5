/*
 * Tests reading user settings, converting their text, and writing history entries. The fixture
 * supplies a migrated database with one connection, because a history row must refer to an
 * existing connection. Settings are read as raw text with a timestamp, and separate functions turn
 * that text into numbers or switches. The history tests cover the stored form of an entry and two
 * failing inserts, an unknown connection and a locked database, after which no row may remain.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <thread>

#include "repositories/history/history_insert.h"
#include "repositories/settings/settings_lookup.h"
#include "storage_test_util.h"
#include "support/error/app_error.h"

namespace quillmere::testing_storage {
namespace {

class AppDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.path() / "quillmere.db";
    storage_ = open_quietly(path_);
    exec(*storage_,
         "INSERT INTO connections (id, name, database_type, config, created_at, "
         "updated_at) VALUES ('c', 'c', 'sqlite', '{}', 't', 't')");
  }

  TempDir dir_;
  std::filesystem::path path_;
  std::shared_ptr<Storage> storage_;
};

TEST_F(AppDatabase, SettingsLookup) {
  exec(*storage_,
       "INSERT INTO user_settings (key, value, updated_at) VALUES ('empty', '', "
       "'2026-01-02 03:04:05')");
  const auto seeded = settings_get_value(*storage_, "pool.heartbeat_interval_secs");
  ASSERT_TRUE(seeded);
  EXPECT_EQ(seeded->value, "30");
  // An empty value is a stored setting and differs from a key that was never stored, which gives
  // nothing.
  const auto empty = settings_get_value(*storage_, "empty");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->value, "");
  EXPECT_EQ(utc_datetime_to_rfc3339(empty->updated_at), "2026-01-02T03:04:05+00:00");
  EXPECT_FALSE(settings_get_value(*storage_, "never.stored"));
  // Keys are matched with their exact case.
  EXPECT_FALSE(settings_get_value(*storage_, "POOL.HEARTBEAT_INTERVAL_SECS"));

  // The date-time is parsed as part of the lookup, so a malformed one raises an error even though
  // the value itself is readable.
  exec(*storage_, "INSERT INTO user_settings (key, value, updated_at) VALUES ('odd', 'x', 'soon')");
  try {
    settings_get_value(*storage_, "odd");
    FAIL() << "read a malformed date-time";
  } catch (const AppError& e) {
    EXPECT_EQ(e.code(), "SYS_004");
  }
}

TEST(SettingConversions, NumbersAndSwitches) {
  EXPECT_EQ(setting_as_unsigned("30"), 30u);
  EXPECT_EQ(setting_as_unsigned("+7"), 7u);
  // One leading plus is allowed, but no blanks, sign pairs, fractions or hex. The last number is 2
  // to the power 64, one more than an unsigned 64-bit integer can hold.
  for (const char* bad : {"", "+", "++1", "-1", " 1", "1 ", "1.5", "0x10", "18446744073709551616"}) {
    EXPECT_FALSE(setting_as_unsigned(bad)) << bad;
  }
  EXPECT_FALSE(setting_as_switch("false"));
  // Only the exact text "false" switches a setting off; "False", "0" and even an empty text count
  // as on.
  for (const char* on : {"true", "False", "0", "", "no"}) EXPECT_TRUE(setting_as_switch(on)) << on;
}

TEST_F(AppDatabase, HistoryInsertStoresTheEntry) {
  HistoryEntry entry = history_entry_new("c", "SELECT pg_sleep(10)");
  entry.status = HistoryStatus::Cancelled;
  entry.duration_ms = 1234;
  // The new id is found only in the returned entry, so callers must go on with that one.
  const HistoryEntry stored = history_insert_entry(*storage_, entry);
  ASSERT_TRUE(stored.id);
  EXPECT_FALSE(entry.id) << "the caller's copy changed";
  // quote turns NULL into the word NULL. Without it a single NULL column would make the whole
  // concatenation NULL.
  EXPECT_EQ(scalar(*storage_,
                   "SELECT id || '|' || status || '|' || duration_ms || '|' || "
                   "quote(error_message) || '|' || quote(rows_affected) FROM history"),
            std::to_string(*stored.id) + "|cancelled|1234|NULL|NULL");
  EXPECT_EQ(scalar(*storage_, "SELECT executed_at FROM history"), history_time_text(entry.executed_at));
}

TEST(HistoryTimeText, FractionOnlyWhenNotZero) {
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  const auto base = *parse_utc_datetime("2026-05-01 12:30:00");
  // The fraction takes only the width it needs: none for whole seconds, three digits for 250
  // milliseconds, nine for a single nanosecond.
  EXPECT_EQ(history_time_text(base), "2026-05-01 12:30:00+00:00");
  EXPECT_EQ(history_time_text(base + milliseconds(250)), "2026-05-01 12:30:00.250+00:00");
  EXPECT_EQ(history_time_text(base + nanoseconds(1)), "2026-05-01 12:30:00.000000001+00:00");
}

TEST_F(AppDatabase, FailedHistoryInsertStoresNothing) {
  HistoryEntry entry = history_entry_new("no-such-connection", "SELECT 1");
  try {
    history_insert_entry(*storage_, entry);
    FAIL() << "stored a row of an unknown connection";
  } catch (const AppError& e) {
    EXPECT_EQ(e.code(), "SYS_004");
    EXPECT_NE(e.message().find("FOREIGN KEY constraint failed"), std::string::npos);
  }
  EXPECT_EQ(scalar(*storage_, "SELECT count(*) FROM history"), "0");
  // Autocommit is on only when no transaction is open, so the failed insert has ended its own.
  EXPECT_TRUE(storage_->lock().autocommit());
}

// Another process holding the write lock beyond the busy limit: the begin or the insert fails
// after about five seconds and nothing is stored.
TEST_F(AppDatabase, BusyDatabaseFailsTheInsert) {
  // A second raw handle has its own locks, so it blocks the storage just as another process would.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  try {
    history_insert_entry(*storage_, history_entry_new("c", "SELECT 1"));
    FAIL() << "inserted while another connection held the database";
  } catch (const AppError& e) {
    EXPECT_TRUE(e.code() == "TX_002" || e.code() == "SYS_004") << e.code();
    EXPECT_NE(e.message().find("locked"), std::string::npos) << e.message();
  }
  // The lock is given up before counting, so the query cannot run into it.
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(scalar(*storage_, "SELECT count(*) FROM history"), "0");
}

}  // namespace
}  // namespace quillmere::testing_storage
