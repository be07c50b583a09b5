#include <gtest/gtest.h>

#include "lifecycle_fixture.h"

namespace quillmere::testing {
namespace {

// The lifecycle over the real SQLite provider: a database file needs no server.
class SqliteLifecycle : public LifecycleTest {
 protected:
  SqliteLifecycle() : LifecycleTest(true) {}

  std::string create_sqlite() {
    const std::string path = (dir_.path() / "app.db").string();
    return create_from(R"({"name":"File","type":"sqlite","config":{"type":"sqlite","filePath":")" + path +
                       R"("}})");
  }
};

TEST_F(SqliteLifecycle, FailedSwitchLeavesTheOldConnectionWorking) {
  const auto id = create_sqlite();
  ok("connections_connect", {{"id", id}});
  EXPECT_EQ(ok("connections_current_database", {{"connectionId", id}}), "main");

  EXPECT_EQ(fails("connections_switch_database", {{"connectionId", id}, {"databaseName", "x?mode=ro"}}),
            "SCHEMA_004");
  EXPECT_FALSE(pool_->stored_entry(id)->database_override);
  EXPECT_EQ(ok("connections_current_database", {{"connectionId", id}}), "main");
  EXPECT_TRUE(ok("connections_is_healthy", {{"connectionId", id}}).get<bool>());

  ok("connections_switch_database", {{"connectionId", id}, {"databaseName", "main"}});
  EXPECT_EQ(pool_->stored_entry(id)->database_override, "main");
  // A disconnect drops the choice.
  ok("connections_disconnect", {{"id", id}});
  EXPECT_FALSE(pool_->stored_entry(id)->database_override);
}

TEST_F(SqliteLifecycle, TestOfAFileConfiguration) {
  const std::string path = (dir_.path() / "form.db").string();
  const Json request =
      Json::parse(R"({"name":"F","type":"sqlite","config":{"type":"sqlite","filePath":")" + path + R"("}})");
  EXPECT_EQ(ok("connections_test", {{"request", request}, {"testId", "t-file"}}), Json(true));
  EXPECT_EQ(states_of("t-file"), (std::vector<std::string>{"connecting", "connected", "disconnected"}));
}

}  // namespace
}  // namespace quillmere::testing
