#include <gtest/gtest.h>

#include <chrono>

#include "lifecycle_fixture.h"
#include "providers/database/runtime/pool_close.h"
#include "support/result_rows_json.h"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

class RuntimeQueries : public LifecycleTest {
 protected:
  RuntimeQueries() {
    script_->read_result.columns.resize(2);
    script_->read_result.rows = testing::rows_of(Json::parse(R"([["PostgreSQL 15.6 on x86_64", 150006]])"));
  }
};

TEST_F(RuntimeQueries, NeverOpenedConnection) {
  EXPECT_EQ(ok("connections_is_healthy", {{"connectionId", "c"}}), Json(false));
  EXPECT_EQ(ok("connections_runtime_state", {{"connectionId", "c"}}), "idle");
  EXPECT_EQ(ok("connections_runtime_info", {{"connectionId", "c"}}), Json(nullptr));
  EXPECT_EQ(ok("connections_list_runtime_info", Json::object()).dump(), "{}");
}

TEST_F(RuntimeQueries, RecordsInTheirJsonForm) {
  const auto id = create();
  ok("connections_connect", {{"id", id}});
  const Json info = ok("connections_runtime_info", {{"connectionId", id}});
  std::vector<std::string> keys;
  for (const auto& [key, value] : info.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"connectionId", "state", "stateVersion", "attemptCount", "leaseExpiry",
                                      "retryCount", "consecutiveFailures", "createdAt", "updatedAt"}));
  EXPECT_EQ(info["state"], "connected");
  EXPECT_EQ(ok("connections_list_runtime_info", Json::object())[id], info);
  EXPECT_TRUE(ok("connections_is_healthy", {{"connectionId", id}}).get<bool>());

  // A record that says connected without a live provider is not healthy.
  pool_->remove_live(id);
  EXPECT_FALSE(ok("connections_is_healthy", {{"connectionId", id}}).get<bool>());
  EXPECT_EQ(ok("connections_runtime_state", {{"connectionId", id}}), "connected");
}

TEST_F(RuntimeQueries, ServerVersionOfAClosedConnectionOpensQueriesAndClosesKeepingThePassword) {
  const auto id = create();
  ok("connections_set_runtime_password", {{"id", id}, {"password", "run"}});
  EXPECT_EQ(ok("connections_server_version", {{"connectionId", id}}), "PostgreSQL 15.6 on x86_64");
  EXPECT_EQ(states_of(id), (std::vector<std::string>{"connecting", "connected", "disconnected"}));
  EXPECT_FALSE(service_->is_healthy(id));

  // The runtime password survived the query's own close.
  ok("connections_connect", {{"id", id}});
  EXPECT_EQ(calls("connect ").back(), "connect postgresql://app:run@db.local:5432/app?sslmode=prefer");

  // An open connection stays open.
  EXPECT_EQ(ok("connections_server_version", {{"connectionId", id}}), "PostgreSQL 15.6 on x86_64");
  EXPECT_TRUE(service_->is_healthy(id));
}

TEST_F(RuntimeQueries, ServerVersionNullRules) {
  EXPECT_EQ(ok("connections_server_version", {{"connectionId", "unknown"}}), Json(nullptr));

  // A kind whose backups need no command-line tools is not asked at all.
  const Json sqlite =
      Json::parse(R"({"name":"s","type":"sqlite","config":{"type":"sqlite","filePath":"/x.db"}})");
  const auto sqlite_id = service_->create(read_json<ConnectionFormData>(sqlite)).id;
  EXPECT_EQ(ok("connections_server_version", {{"connectionId", sqlite_id}}), Json(nullptr));
  EXPECT_TRUE(states_of(sqlite_id).empty());

  // A failed connect, and a result without a text cell, answer null.
  const auto id = create();
  script_->connect_error = AppError(AppErrorKind::CONN_012, "refused");
  EXPECT_EQ(ok("connections_server_version", {{"connectionId", id}}), Json(nullptr));
  script_->connect_error.reset();
  script_->read_result.rows = testing::rows_of(Json::parse("[[15]]"));
  EXPECT_EQ(ok("connections_server_version", {{"connectionId", id}}), Json(nullptr));
  EXPECT_EQ(states_of(id).back(), "disconnected");

  // A stored secret that cannot be opened is the one failure reported.
  storage_->lock().execute_batch(
      "UPDATE connections SET config = json_set(config, '$.auth.password', 'enc:v2:AAAA')");
  EXPECT_EQ(fails("connections_server_version", {{"connectionId", id}}).rfind("ENC_", 0), 0u);
}

TEST_F(RuntimeQueries, ServerThatDoesNotAnswerWithinSixSecondsGivesNull) {
  const auto id = create();
  script_->block_statements = true;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ok("connections_server_version", {{"connectionId", id}}), Json(nullptr));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 6s);
  EXPECT_LT(waited, 20s);

  // Once the statement returns, the query closes what it opened by itself.
  script_->release_statements();
  for (int i = 0; i < 200 && service_->is_healthy(id); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(service_->is_healthy(id));
}

TEST_F(RuntimeQueries, ServerVersionLeavesAConnectionTheUserConnectedMeanwhile) {
  const auto id = create();
  script_->block_statements = true;
  std::thread query([&] {
    EXPECT_EQ(ok("connections_server_version", {{"connectionId", id}}), "PostgreSQL 15.6 on x86_64");
  });
  for (int i = 0; i < 500 && calls("read ").empty(); ++i) std::this_thread::sleep_for(10ms);
  // The user connects while the query runs (waiting for the provider the query holds): the
  // connection is theirs from then on.
  std::thread user([&] { ok("connections_connect", {{"id", id}}); });
  std::this_thread::sleep_for(1s);
  script_->release_statements();
  user.join();
  query.join();
  EXPECT_TRUE(service_->is_healthy(id));
  EXPECT_EQ(calls("connect ").size(), 1u);
  EXPECT_EQ(service_->active_connections(), std::vector<std::string>{id});
}

}  // namespace
}  // namespace quillmere::testing
