#include <gtest/gtest.h>

#include "query_app_fixture.h"
#include "repositories/sqlite/sqlite_statement.h"
#include "support/crypto/uuid.h"
#include "support/test_servers.h"

namespace quillmere::testing {
namespace {

// Works in Redis database 11, owned by the Redis suites, under keys of its own prefix.
class RedisConsoleExecuteTest : public QueryAppTest {
 protected:
  void SetUp() override {
    std::string url;
    QM_REQUIRE_TEST_SERVER(url, "QM_TEST_REDIS_URL");
    id_ = add_redis(url.substr(0, url.rfind('/')) + "/0");
    prefix_ = "qm-exec:" + random_uuid_v4().substr(0, 8) + ":";
  }
  void TearDown() override {
    if (!id_.empty()) run_console("11", "DEL " + prefix_ + "l " + prefix_ + "s", {});
  }
  Json run_console(const std::string& database, const std::string& line, Json options) {
    options["database"] = database;
    return app_.invoke("db_queries_execute", {{"connectionId", id_}, {"query", line}, {"options", options}})
        .value;
  }

  std::string id_;
  std::string prefix_;
};

TEST_F(RedisConsoleExecuteTest, RunsLinesInTheNamedDatabaseWithTheWindow) {
  std::string push = "RPUSH " + prefix_ + "l";
  for (int i = 0; i < 30; ++i) push += " v" + std::to_string(i);
  EXPECT_EQ(run_console("11", push, {})["rows"][0][0], 30);
  const Json page = run_console("db11", "LRANGE " + prefix_ + "l 0 -1", {{"limit", 10}, {"offset", 5}});
  ASSERT_EQ(page["rows"].size(), 10u);
  EXPECT_EQ(page["rows"][0][0], "v5");
  // The provider's own database (0) never saw the list.
  const Json own = ok("db_queries_execute", {{"connectionId", id_}, {"query", "EXISTS " + prefix_ + "l"}});
  EXPECT_EQ(own["rows"][0][0], 0);
}

TEST_F(RedisConsoleExecuteTest, AFailedLineIsLoggedAndKeptInTheHistory) {
  const std::size_t logged = events("execution-log").size();
  run_console("11", "SET " + prefix_ + "s v", {});
  const Json refused = run_console("11", "INCR " + prefix_ + "s", {{"saveToHistory", true}});
  EXPECT_EQ(refused["code"], "QUERY_001");
  const std::vector<Json> log = events("execution-log");
  ASSERT_EQ(log.size(), logged + 2);
  EXPECT_EQ(log.back()["isError"], true);
  auto db = storage_->lock();
  Statement rows = db.prepare("SELECT COUNT(*), MAX(status) FROM history");
  rows.step_row();
  EXPECT_EQ(rows.int64(0), 1);
  EXPECT_EQ(rows.text(1), "error");
}

}  // namespace
}  // namespace quillmere::testing
