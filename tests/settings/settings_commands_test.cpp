#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "settings_app_fixture.h"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

class SettingsCommands : public SettingsAppTest {
 protected:
  void sql(const std::string& text) { storage_->lock().execute_batch(text); }
  std::vector<std::string> keys_of(const Json& rows) {
    std::vector<std::string> keys;
    for (const Json& row : rows) keys.push_back(row["key"]);
    return keys;
  }
};

// What the program writes: "...T..:..:..(.fff|.ffffff|.fffffffff)Z", never "+00:00".
const std::regex kWritten(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?Z)");

TEST_F(SettingsCommands, ResetOnAFreshDatabaseWritesTheDefaultsAndKeepsOtherKeys) {
  sql("INSERT INTO user_settings (key, value, updated_at) VALUES ('theme.custom', 'dark', '2025-03-04 "
      "05:06:07')");
  ok("settings_set", {{"key", "auto_limit.limit"}, {"value", "7"}});
  ok("settings_delete", {{"key", "logging.level"}});
  const Json rows = ok("settings_reset");
  EXPECT_EQ(keys_of(rows),
            (std::vector<std::string>{
                "auto_limit.enabled", "auto_limit.limit", "export.chunk_size", "logging.level",
                "logging.show_elapsed_time", "logging.show_file", "logging.show_line_number",
                "open_table.streaming_enabled", "pool.heartbeat_interval_secs", "pool.lease_duration_ms",
                "pool.ping_timeout_secs", "reconnect.backoff_multiplier", "reconnect.initial_delay_ms",
                "reconnect.max_attempts", "reconnect.max_delay_ms", "session.cleanup_interval_secs",
                "session.inactivity_threshold_secs", "theme.custom"}));
  std::set<std::string> stamps;
  for (const Json& row : rows) {
    ASSERT_EQ(row.size(), 3u);
    EXPECT_EQ(row.begin().key(), "key");
    if (row["key"] == "theme.custom") {
      EXPECT_EQ(row["value"], "dark");
      EXPECT_EQ(row["updated_at"], "2025-03-04T05:06:07Z");
    } else {
      stamps.insert(row["updated_at"].get<std::string>());
    }
  }
  EXPECT_EQ(stamps.size(), 1u);
  EXPECT_TRUE(std::regex_match(*stamps.begin(), kWritten)) << *stamps.begin();
  EXPECT_EQ(rows[1]["value"], "500");
  EXPECT_EQ(rows[3]["value"], "info");
  EXPECT_EQ(rows[11]["value"], "2.0");
}

TEST_F(SettingsCommands, SeededRowShowsWholeSecondsAndAWriteStampsAnew) {
  const Json seeded = ok("settings_get", {{"key", "pool.ping_timeout_secs"}});
  EXPECT_EQ(seeded.dump().find(R"({"key":"pool.ping_timeout_secs","value":"10","updated_at":")"), 0u);
  EXPECT_TRUE(std::regex_match(seeded["updated_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
      << seeded;

  const Json first = ok("settings_set", {{"key", "pool.ping_timeout_secs"}, {"value", "10"}});
  std::this_thread::sleep_for(5ms);
  const Json second = ok("settings_set", {{"key", "pool.ping_timeout_secs"}, {"value", "10"}});
  EXPECT_TRUE(std::regex_match(first["updated_at"].get<std::string>(), kWritten)) << first;
  EXPECT_NE(first["updated_at"], second["updated_at"]);
  // The answer is what was stored, and reads back the same.
  EXPECT_EQ(ok("settings_get", {{"key", "pool.ping_timeout_secs"}}), second);
}

TEST_F(SettingsCommands, KeysAreExactAndAnyTextIsKept) {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"", "empty key"}, {"Auto_Limit.Limit", " 20 "}, {"ключ", "значение\n\t\"x\""}, {"a\u0001b", ""}};
  for (const auto& [key, value] : pairs) ok("settings_set", {{"key", key}, {"value", value}});
  const Json listed = ok("settings_list");
  for (const auto& [key, value] : pairs) {
    EXPECT_EQ(listed[key], value) << key;
    EXPECT_EQ(ok("settings_get", {{"key", key}})["value"], value) << key;
  }
  EXPECT_EQ(listed.size(), 13u + pairs.size());
  EXPECT_TRUE(ok("settings_get", {{"key", "auto_limit.limit"}}).is_null());
  EXPECT_TRUE(ok("settings_get", {{"key", "never.written"}}).is_null());
  EXPECT_TRUE(ok("settings_delete", {{"key", "never.written"}}).is_null());
  EXPECT_TRUE(ok("settings_delete", {{"key", ""}}).is_null());
  EXPECT_FALSE(ok("settings_list").contains(""));
}

TEST_F(SettingsCommands, SetManyIsAllOrNothing) {
  EXPECT_TRUE(ok("settings_set_many", {{"settings", Json::object()}}).is_null());
  EXPECT_EQ(ok("settings_list").size(), 13u);

  const Json typed = failure("settings_set_many", {{"settings", {{"a.one", "1"}, {"b.two", 2}}}});
  ASSERT_TRUE(typed.is_string()) << typed;
  EXPECT_EQ(typed.get<std::string>().find("invalid args `settings` for command `settings_set_many`: "), 0u)
      << typed;
  EXPECT_FALSE(ok("settings_list").contains("a.one"));
  const Json missing = failure("settings_set", {{"key", "k"}});
  EXPECT_EQ(
      missing,
      "invalid args `value` for command `settings_set`: command settings_set missing required key value");

  // A statement that fails on the second key of the map leaves the first unwritten too.
  sql("CREATE TRIGGER refuse BEFORE INSERT ON user_settings WHEN NEW.key = 'z.refused' "
      "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
  const Json refused = failure("settings_set_many", {{"settings", {{"a.one", "1"}, {"z.refused", "2"}}}});
  EXPECT_EQ(refused["code"], "SYS_004");
  EXPECT_EQ(refused["message"], "refused by the test");
  EXPECT_FALSE(ok("settings_list").contains("a.one"));

  const Json both = ok("settings_set_many", {{"settings", {{"a.one", "1"}, {"b.two", "2"}}}});
  EXPECT_TRUE(both.is_null());
  EXPECT_EQ(ok("settings_get", {{"key", "a.one"}})["updated_at"],
            ok("settings_get", {{"key", "b.two"}})["updated_at"]);
}

// A connection that may not write: the map's transaction cannot even begin, the single write fails
// as a statement, and nothing is stored either way.
TEST_F(SettingsCommands, ReadOnlyDatabaseStoresNothing) {
  sql("PRAGMA query_only = ON");
  const Json error = failure("settings_set_many", {{"settings", {{"a.one", "1"}, {"b.two", "2"}}}});
  EXPECT_EQ(error["code"], "TX_002");
  EXPECT_EQ(error["message"].get<std::string>().find("Failed to begin transaction: "), 0u) << error;
  EXPECT_EQ(failure("settings_reset")["code"], "TX_002");
  const Json single = failure("settings_set", {{"key", "a"}, {"value", "b"}});
  EXPECT_EQ(single["code"], "SYS_004");
  EXPECT_EQ(single["category"], "SYSTEM");
  EXPECT_EQ(failure("settings_delete", {{"key", "logging.level"}})["code"], "SYS_004");
  sql("PRAGMA query_only = OFF");
  const Json listed = ok("settings_list");
  EXPECT_FALSE(listed.contains("a.one"));
  EXPECT_FALSE(listed.contains("a"));
  EXPECT_FALSE(listed.contains("auto_limit.enabled"));
  EXPECT_TRUE(listed.contains("logging.level"));
}

TEST_F(SettingsCommands, UnreadableStampFailsTheReaders) {
  sql("INSERT INTO user_settings (key, value, updated_at) VALUES ('bad.stamp', 'v', 'yesterday')");
  EXPECT_EQ(failure("settings_list")["code"], "SYS_004");
  EXPECT_EQ(failure("settings_get", {{"key", "bad.stamp"}})["code"], "SYS_004");
  EXPECT_EQ(ok("settings_get", {{"key", "logging.level"}})["value"], "info");
}

// Writers of one key in parallel: every command answers, and the stored row is one of theirs.
TEST_F(SettingsCommands, ParallelWritersEachLandWhole) {
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i) {
    writers.emplace_back([&, i] {
      for (int round = 0; round < 10; ++round) {
        const std::string value = std::to_string(i) + ":" + std::to_string(round);
        EXPECT_TRUE(
            app_.invoke("settings_set_many", {{"settings", {{"race.a", value}, {"race.b", value}}}}).ok);
      }
    });
  }
  for (auto& writer : writers) writer.join();
  const Json listed = ok("settings_list");
  EXPECT_EQ(listed["race.a"], listed["race.b"]);
}

}  // namespace
}  // namespace quillmere::testing
