#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <regex>
#include <thread>

#include "lifecycle_fixture.h"
#include "providers/database/runtime/pool_close.h"
#include "support/delaying_proxy.h"
#include "support/time/utc_datetime.h"

namespace quillmere::testing {
namespace {

// QM_TEST_PG_URL ("postgresql://user:password@host:port/database") as connection settings.
struct PgServer {
  std::string user, password, host, port, database;
};

std::optional<PgServer> pg_server() {
  const char* url = std::getenv("QM_TEST_PG_URL");
  if (!url) return std::nullopt;
  static const std::regex form(R"(postgres(?:ql)?://([^:@/]+):([^@/]*)@([^:/]+):(\d+)/([^?]+))");
  std::cmatch m;
  if (!std::regex_match(url, m, form)) return std::nullopt;
  return PgServer{m[1], m[2], m[3], m[4], m[5]};
}

class PgLifecycle : public LifecycleTest {
 protected:
  PgLifecycle() : LifecycleTest(true) {}

  void SetUp() override {
    server_ = pg_server();
    if (server_) return;
    if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true")
      FAIL() << "QM_TEST_PG_URL is not set";
    GTEST_SKIP() << "QM_TEST_PG_URL is not set";
  }

  std::string config(const std::string& password, const std::string& port = "") const {
    return R"({"type":"postgresql","host":")" + server_->host + R"(","port":)" +
           (port.empty() ? server_->port : port) + R"(,"database":")" + server_->database +
           R"(","auth":{"type":"password","username":")" + server_->user + R"(","password":")" + password +
           R"("},"ssl":{"mode":"require"}})";
  }
  std::string create_pg(const std::string& password) {
    return create_from(R"({"name":"Local","type":"postgresql","config":)" + config(password) + "}");
  }
  std::string server_version(const std::string& id) {
    const Json version = ok("connections_server_version", {{"connectionId", id}});
    return version.is_string() ? version.get<std::string>() : "";
  }

  std::optional<PgServer> server_;
};

TEST_F(PgLifecycle, ConnectReportsConnectingThenConnected) {
  const auto id = create_pg(server_->password);
  ok("connections_connect", {{"id", id}});
  EXPECT_EQ(states_of(id), (std::vector<std::string>{"connecting", "connected"}));
  EXPECT_TRUE(ok("connections_is_healthy", {{"connectionId", id}}).get<bool>());
  EXPECT_EQ(server_version(id).rfind("PostgreSQL 15", 0), 0u);
  EXPECT_TRUE(service_->is_healthy(id));  // it was open, so it stays open
  ok("connections_disconnect", {{"id", id}});
  EXPECT_EQ(states_of(id).back(), "disconnected");
}

// A delete or a disconnect that comes while the server is still answering the connect wins: the
// connect closes what it built, fails, reports no state after the disconnect's answer, and nothing
// of it stays live or in the pool.
TEST_F(PgLifecycle, DeleteAndDisconnectWinOverAConnectInFlight) {
  using namespace std::chrono_literals;
  DelayingProxy slow_server(server_->host, static_cast<std::uint16_t>(std::stoi(server_->port)), 1500ms);
  const std::pair<std::string, std::string> endings[] = {{"connections_delete", "RES_001"},
                                                         {"connections_disconnect", "CONN_008"}};
  for (const auto& [ending, code] : endings) {
    const auto id = create_from(R"({"name":"Slow","type":"postgresql","config":)" +
                                config(server_->password, std::to_string(slow_server.port())) + "}");
    Answer connected;
    std::thread connect([&] {
      connected = invoke("connections_connect", {{"id", id}, {"password", server_->password}});
    });
    std::this_thread::sleep_for(500ms);
    ok(ending, {{"id", id}});
    // What ended the connect answered: nothing of the connect is reported after it.
    const std::vector<std::string> states_at_the_end = states_of(id);
    connect.join();
    EXPECT_EQ(states_of(id), states_at_the_end) << ending;
    EXPECT_EQ(ok("connections_runtime_state", {{"connectionId", id}}), "disconnected") << ending;
    EXPECT_FALSE(connected.ok) << ending;
    EXPECT_EQ(connected.value.is_object() ? connected.value.value("code", "") : "", code)
        << connected.value.dump();
    EXPECT_FALSE(ok("connections_is_healthy", {{"connectionId", id}}).get<bool>()) << ending;
    EXPECT_FALSE(pool_->live_entry(id)) << ending;
    EXPECT_FALSE(pool_->stored_entry(id)) << ending;
    EXPECT_TRUE(service_->active_connections().empty()) << ending;
    EXPECT_FALSE(invoke("db_queries_execute", {{"connectionId", id}, {"query", "SELECT 1"}}).ok) << ending;
  }
}

// A delete while the login waits on a link that answers nothing ends the login at once (long before
// the connect's own 10 s limit), and the connect answers that the connection is gone.
TEST_F(PgLifecycle, ADeleteEndsAConnectWaitingOnAStalledLink) {
  using namespace std::chrono_literals;
  DelayingProxy stalled(server_->host, static_cast<std::uint16_t>(std::stoi(server_->port)), 0ms);
  stalled.set_stalled(true);
  const auto id = create_from(R"({"name":"Stalled","type":"postgresql","config":)" +
                              config(server_->password, std::to_string(stalled.port())) + "}");
  std::promise<Answer> connected;
  std::thread connect([&] { connected.set_value(invoke("connections_connect", {{"id", id}})); });
  std::this_thread::sleep_for(500ms);
  ok("connections_delete", {{"id", id}});
  std::future<Answer> answer = connected.get_future();
  const bool in_time = answer.wait_for(5s) == std::future_status::ready;
  connect.join();
  EXPECT_TRUE(in_time) << "the connect went on after the delete";
  const Answer result = answer.get();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.value.is_object() ? result.value.value("code", "") : "", "RES_001") << result.value.dump();
  EXPECT_FALSE(pool_->live_entry(id));
}

// The same for a reconnect that must rebuild its provider through the slow link: the disconnect
// wins and nothing of the reconnect is reported after the disconnect's answer.
TEST_F(PgLifecycle, ADisconnectWinsOverAReconnectInFlight) {
  using namespace std::chrono_literals;
  DelayingProxy slow_server(server_->host, static_cast<std::uint16_t>(std::stoi(server_->port)), 1500ms);
  const auto id = create_from(R"({"name":"Slow","type":"postgresql","config":)" +
                              config(server_->password, std::to_string(slow_server.port())) + "}");
  ok("connections_connect", {{"id", id}, {"password", server_->password}});
  pool_close(*pool_, id);  // the provider goes; the stored entry stays for the rebuild
  Answer reconnected;
  std::thread reconnect([&] { reconnected = invoke("connections_reconnect", {{"id", id}}); });
  std::this_thread::sleep_for(500ms);
  ok("connections_disconnect", {{"id", id}});
  const std::vector<std::string> states_at_the_end = states_of(id);
  reconnect.join();
  EXPECT_EQ(states_of(id), states_at_the_end);
  EXPECT_FALSE(reconnected.ok);
  EXPECT_EQ(reconnected.value.is_object() ? reconnected.value.value("code", "") : "", "CONN_008")
      << reconnected.value.dump();
  EXPECT_FALSE(pool_->live_entry(id));
  EXPECT_EQ(ok("connections_runtime_state", {{"connectionId", id}}), "disconnected");
}

// An edit of the settings saved while the connect is still being answered: the connect read the
// old settings, so it must not make them live; the next connect opens the new ones.
TEST_F(PgLifecycle, AnEditWinsOverAConnectInFlight) {
  using namespace std::chrono_literals;
  DelayingProxy slow_server(server_->host, static_cast<std::uint16_t>(std::stoi(server_->port)), 1500ms);
  const auto id = create_from(R"({"name":"Moved","type":"postgresql","config":)" +
                              config(server_->password, std::to_string(slow_server.port())) + "}");
  Answer connected;
  std::thread connect([&] { connected = invoke("connections_connect", {{"id", id}}); });
  std::this_thread::sleep_for(500ms);
  ok("connections_update", {{"id", id},
                            {"data", Json::parse(R"({"name":"Moved","type":"postgresql","config":)" +
                                                 config(server_->password) + "}")}});
  connect.join();
  EXPECT_FALSE(connected.ok) << connected.value.dump();
  EXPECT_FALSE(pool_->live_entry(id));
  EXPECT_TRUE(service_->active_connections().empty());

  ok("connections_connect", {{"id", id}});
  EXPECT_EQ(pool_->stored_entry(id)->connection_string.find(":" + std::to_string(slow_server.port())),
            std::string::npos);
}

TEST_F(PgLifecycle, WrongPasswordGivesTheErrorStateAndDisconnectForgetsTheRuntimePassword) {
  const auto id = create_pg(server_->password);
  const std::string code = fails("connections_connect", {{"id", id}, {"password", "wrong"}});
  const Json info = ok("connections_runtime_info", {{"connectionId", id}});
  EXPECT_EQ(info["state"], "error");
  EXPECT_EQ(info["errorMessage"].get<std::string>().rfind("[" + code + "] ", 0), 0u) << info.dump();
  EXPECT_EQ(states_of(id), (std::vector<std::string>{"connecting", "error"}));

  // The wrong password is kept for the run until a disconnect forgets it. Each failure is a new
  // version of the record.
  EXPECT_EQ(fails("connections_connect", {{"id", id}}), code);
  const Json again = ok("connections_runtime_info", {{"connectionId", id}});
  EXPECT_GT(again["stateVersion"].get<std::uint64_t>(), info["stateVersion"].get<std::uint64_t>());
  EXPECT_EQ(again["errorMessage"], info["errorMessage"]);
  ok("connections_disconnect", {{"id", id}});
  ok("connections_connect", {{"id", id}});
  EXPECT_TRUE(service_->is_healthy(id));

  // Connected: the retry data are gone, and the lease runs an hour from the connect.
  const Json connected = ok("connections_runtime_info", {{"connectionId", id}});
  EXPECT_EQ(connected["state"], "connected");
  EXPECT_FALSE(connected.contains("nextRetryAt")) << connected.dump();
  EXPECT_EQ(connected["retryCount"], 0);
  EXPECT_EQ(connected["consecutiveFailures"], 0);
  const auto lease = parse_utc_datetime(connected["leaseExpiry"].get<std::string>());
  const auto updated = parse_utc_datetime(connected["updatedAt"].get<std::string>());
  ASSERT_TRUE(lease && updated) << connected.dump();
  EXPECT_EQ(*lease - *updated, std::chrono::hours(1)) << connected.dump();
}

TEST_F(PgLifecycle, ServerVersionOpensAndClosesAClosedConnection) {
  const auto id = create_pg(server_->password);
  EXPECT_EQ(server_version(id).rfind("PostgreSQL 15", 0), 0u);
  EXPECT_FALSE(service_->is_healthy(id));
  EXPECT_EQ(states_of(id).back(), "disconnected");
}

TEST_F(PgLifecycle, SwitchToAnUnknownDatabaseFailsAndKeepsTheOldConnection) {
  const auto id = create_pg(server_->password);
  ok("connections_connect", {{"id", id}});
  const Answer answer =
      invoke("connections_switch_database", {{"connectionId", id}, {"databaseName", "qm_no_such_db"}});
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.value["code"], "SCHEMA_004");
  EXPECT_EQ(
      answer.value["message"].get<std::string>().rfind("Failed to switch to database 'qm_no_such_db': ", 0),
      0u)
      << answer.value.dump();
  EXPECT_FALSE(pool_->stored_entry(id)->database_override);
  EXPECT_EQ(server_version(id).rfind("PostgreSQL 15", 0), 0u);

  // The name is taken as written, never decoded as part of the URL: "%71m" is not "qm".
  const std::string escaped = fmt::format("%{:02X}", server_->database.front()) + server_->database.substr(1);
  EXPECT_EQ(fails("connections_switch_database", {{"connectionId", id}, {"databaseName", escaped}}),
            "SCHEMA_004");
  ok("connections_switch_database", {{"connectionId", id}, {"databaseName", server_->database}});
  EXPECT_EQ(ok("connections_current_database", {{"connectionId", id}}), server_->database);
  EXPECT_EQ(pool_->stored_entry(id)->database_override, server_->database);
}

TEST_F(PgLifecycle, TestConfigConnectsAndLeavesNoPoolEntry) {
  const Json data =
      Json::parse(R"({"name":"Form","type":"postgresql","config":)" + config(server_->password) + "}");
  EXPECT_EQ(ok("connections_test_config", {{"data", data}, {"testId", "t-pg"}}), Json(true));
  EXPECT_EQ(states_of("t-pg"), (std::vector<std::string>{"connecting", "connected", "disconnected"}));
  EXPECT_EQ(ok("connections_list_runtime_info", Json::object()), Json::object());

  // A saved connection's password fills a form that withholds it.
  const auto id = create_pg(server_->password);
  Json withheld = data;
  withheld["config"]["auth"].erase("password");
  withheld["config"]["auth"]["hasPassword"] = true;
  EXPECT_EQ(ok("connections_test_config", {{"data", withheld}, {"connectionId", id}}), Json(true));
}

}  // namespace
}  // namespace quillmere::testing
