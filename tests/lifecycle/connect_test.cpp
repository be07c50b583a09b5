#include <gtest/gtest.h>

#include <thread>

#include "app/run_events.h"
#include "lifecycle_fixture.h"
#include "providers/database/runtime/pool_status.h"
#include "repositories/connections/connection_lifecycle_repository.h"

namespace quillmere::testing {
namespace {

const std::string kStoredUrl = "connect postgresql://app:s3cret@db.local:5432/app?sslmode=prefer";

class ConnectTest : public LifecycleTest {
 protected:
  std::optional<UtcDateTime> last_connected(const std::string& id) {
    return service_->get(id)->last_connected;
  }
};

TEST_F(ConnectTest, ConnectReportsConnectingThenConnectedAndRecordsTheConnect) {
  const auto id = create();
  EXPECT_EQ(ok("connections_connect", {{"id", id}}), Json(nullptr));
  EXPECT_EQ(states_of(id), (std::vector<std::string>{"connecting", "connected"}));
  EXPECT_EQ(calls("connect "), std::vector<std::string>{kStoredUrl});
  EXPECT_EQ(service_->active_connections(), std::vector<std::string>{id});
  const auto first = last_connected(id);
  ASSERT_TRUE(first);

  // A second connect of a connected connection changes nothing.
  ok("connections_connect", {{"id", id}});
  EXPECT_EQ(calls("connect ").size(), 1u);
  EXPECT_EQ(service_->active_connections(), std::vector<std::string>{id});
  EXPECT_EQ(last_connected(id), first);
  EXPECT_EQ(ok("connections_runtime_info", {{"connectionId", id}})["attemptCount"], 1);
}

TEST_F(ConnectTest, FailedConnectLeavesTheErrorStateWithCodeAndMessageAndKeepsThePassword) {
  const auto id = create();
  script_->connect_error =
      AppError(AppErrorKind::CONN_012, "password authentication failed for user \"app\"");
  EXPECT_EQ(fails("connections_connect", {{"id", id}, {"password", "typo"}}), "CONN_012");
  const Json info = ok("connections_runtime_info", {{"connectionId", id}});
  EXPECT_EQ(info["state"], "error");
  EXPECT_EQ(info["errorMessage"], "[CONN_012] password authentication failed for user \"app\"");
  EXPECT_EQ(states_of(id).back(), "error");
  EXPECT_TRUE(service_->active_connections().empty());

  // The password given with the failed connect is kept for the next one.
  script_->connect_error.reset();
  ok("connections_connect", {{"id", id}});
  EXPECT_EQ(calls("connect ").back(), "connect postgresql://app:typo@db.local:5432/app?sslmode=prefer");
  EXPECT_EQ(ok("connections_runtime_info", {{"connectionId", id}})["attemptCount"], 2);
}

TEST_F(ConnectTest, RuntimePasswordLivesUntilDisconnect) {
  const auto id = create();
  ok("connections_set_runtime_password", {{"id", id}, {"password", "first"}});
  ok("connections_set_runtime_password", {{"id", id}, {"password", "run:only@"}});
  ok("connections_connect", {{"id", id}});
  EXPECT_EQ(calls("connect ").back(),
            "connect postgresql://app:run%3Aonly%40@db.local:5432/app?sslmode=prefer");

  EXPECT_EQ(ok("connections_disconnect", {{"id", id}}), Json(nullptr));
  EXPECT_EQ(states_of(id).back(), "disconnected");
  EXPECT_EQ(service_->active_connections(), std::vector<std::string>{id});
  ok("connections_connect", {{"id", id}});
  EXPECT_EQ(calls("connect ").back(), kStoredUrl);

  // Null forgets without connecting; for an id without a password it changes nothing.
  ok("connections_set_runtime_password", {{"id", id}, {"password", "x"}});
  ok("connections_set_runtime_password", {{"id", id}, {"password", nullptr}});
  ok("connections_set_runtime_password", {{"id", "unknown"}});
  ok("connections_disconnect", {{"id", id}});
  ok("connections_connect", {{"id", id}});
  EXPECT_EQ(calls("connect ").back(), kStoredUrl);
}

// The exit pass disconnects through the service: run-only passwords are wiped and the active list
// emptied along with the pool.
TEST_F(ConnectTest, ExitPassWipesRuntimePasswordsAndTheActiveList) {
  const auto a = create("A");
  const auto b = create("B");
  ok("connections_connect", {{"id", a}, {"password", "run-only"}});
  ok("connections_connect", {{"id", b}});
  ASSERT_EQ(service_->active_connections().size(), 2u);
  app_.handle().manage(pool_);  // as setup does
  app::run_exit_pass(app_.handle(), std::chrono::steady_clock::now() + app::kExitBound);
  EXPECT_TRUE(service_->active_connections().empty());
  EXPECT_FALSE(service_->is_healthy(a));
  EXPECT_FALSE(service_->is_healthy(b));
  ok("connections_connect", {{"id", a}});
  EXPECT_EQ(calls("connect ").back(), kStoredUrl);
}

TEST_F(ConnectTest, RuntimePasswordIsNotAppliedWithoutAnAuthRecord) {
  const Json form = Json::parse(
      R"({"name":"n","type":"postgresql","config":{"type":"postgresql","host":"h","database":"d"}})");
  const auto id = service_->create(read_json<ConnectionFormData>(form)).id;
  ok("connections_connect", {{"id", id}, {"password", "pw"}});
  EXPECT_EQ(calls("connect ").back(), "connect postgresql://h:5432/d?sslmode=prefer");
}

TEST_F(ConnectTest, RefusalsBuildNothing) {
  struct Case {
    std::string id;
    std::string code;
  };
  const std::string tunnel =
      R"(,"sshTunnel":{"enabled":true,"host":"127.0.0.1","port":1,"username":"u","authMethod":"agent"})";
  // Stored before the check existed: verify-full cannot work through the tunnel's local end.
  const auto verify_full = create("Tunnel", tunnel);
  storage_->lock().execute_batch(
      "UPDATE connections SET config = json_set(config, '$.ssl', "
      "json('{\"mode\":\"verify-full\"}')) WHERE id = '" +
      verify_full + "'");
  const Case cases[] = {
      {"unknown", "RES_001"},
      {verify_full, "VALID_007"},
      // No SSH server listens on port 1; IAM without keys computes no token.
      {create("Tunnel2", tunnel), "SSH_001"},
      {create("Iam", R"(,"auth":{"type":"iam","username":"app","region":"eu-west-1"})"), "IAM_001"},
      {create("Comma",
              R"(,"sshTunnel":{"enabled":true,"host":"a,b","port":22,"username":"u","authMethod":"agent"})"),
       "SSH_001"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fails("connections_connect", {{"id", c.id}}), c.code) << c.id;
    EXPECT_TRUE(states_of(c.id).empty());
    EXPECT_FALSE(pool_runtime_state_get(*pool_, c.id));
  }
  EXPECT_TRUE(calls("connect ").empty());
}

TEST_F(ConnectTest, StrictUnsealFailureFailsTheConnect) {
  // The stored password was sealed under another key: the catalogue reads it leniently, the
  // connect refuses to go on without it.
  const auto other = std::make_shared<AesGcmCredentialCipher>(key(9));
  const auto id = create();
  ConnectionService elsewhere(storage_, other, pool_, std::make_shared<PubSubManager>());
  ConnectionFormData form = read_json<ConnectionFormData>(Json::parse(
      R"({"name":"Prod","type":"postgresql","config":{"type":"postgresql","host":"db.local","port":5432,)"
      R"("database":"app","auth":{"type":"password","username":"app","password":"elsewhere"}}})"));
  elsewhere.update(id, form);
  EXPECT_TRUE(service_->get(id)->config.credentials_need_reentry);
  EXPECT_EQ(fails("connections_connect", {{"id", id}}), "ENC_002");
  EXPECT_TRUE(calls("connect ").empty());
}

TEST_F(ConnectTest, FailedLastConnectedWriteDoesNotFailTheConnect) {
  const auto id = create();
  storage_->lock().execute_batch(
      "CREATE TRIGGER refuse_touch BEFORE UPDATE OF last_connected ON connections "
      "BEGIN SELECT RAISE(ABORT, 'read-only'); END");
  ok("connections_connect", {{"id", id}});
  EXPECT_TRUE(service_->is_healthy(id));
  EXPECT_FALSE(last_connected(id));
  ok("connections_reconnect", {{"id", id}});
}

TEST_F(ConnectTest, ConcurrentConnectsOfOneIdBuildOneProvider) {
  const auto id = create();
  script_->connect_delay = std::chrono::milliseconds(200);
  std::vector<std::thread> connects;
  std::vector<Answer> answers(4);
  for (auto& answer : answers) {
    connects.emplace_back([&, slot = &answer] { *slot = invoke("connections_connect", {{"id", id}}); });
  }
  for (auto& t : connects) t.join();
  for (const auto& answer : answers) EXPECT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(calls("connect ").size(), 1u);
  EXPECT_EQ(service_->active_connections(), std::vector<std::string>{id});
}

TEST_F(ConnectTest, ReconnectUsesTheLiveProviderOrConnectsAfresh) {
  EXPECT_EQ(fails("connections_reconnect", {{"id", "unknown"}}), "RES_001");
  EXPECT_FALSE(pool_runtime_state_get(*pool_, "unknown"));

  const auto id = create();
  ok("connections_reconnect", {{"id", id}});  // never connected: the full connect
  EXPECT_EQ(calls("connect ").size(), 1u);
  ok("connections_reconnect", {{"id", id}});  // the provider answers its ping
  ok("connections_reconnect", {{"id", id}});
  EXPECT_EQ(calls("connect ").size(), 1u);
  EXPECT_EQ(service_->active_connections(), std::vector<std::string>{id});
  EXPECT_TRUE(service_->is_healthy(id));
}

TEST_F(ConnectTest, DatabaseCommandsNeedALiveConnection) {
  const auto id = create();
  EXPECT_EQ(fails("connections_current_database", {{"connectionId", id}}), "CONN_008");
  EXPECT_EQ(fails("connections_switch_database", {{"connectionId", id}, {"databaseName", "x"}}), "CONN_008");
  ok("connections_connect", {{"id", id}});
  EXPECT_EQ(ok("connections_current_database", {{"connectionId", id}}), Json(nullptr));  // on no database yet
  ok("connections_switch_database", {{"connectionId", id}, {"databaseName", "reports"}});
  EXPECT_EQ(ok("connections_current_database", {{"connectionId", id}}), "reports");
  EXPECT_EQ(pool_->stored_entry(id)->database_override, "reports");
  // Switching sends no status event.
  EXPECT_EQ(states_of(id), (std::vector<std::string>{"connecting", "connected"}));

  // A provider built again from the kept entry is put on the chosen database.
  pool_->remove_live(id);
  ok("connections_connect", {{"id", id}});
  EXPECT_EQ(ok("connections_current_database", {{"connectionId", id}}), "reports");
}

TEST_F(ConnectTest, DeactivateKeepsTheConnectionLive) {
  const auto id = create();
  ok("connections_connect", {{"id", id}});
  ok("connections_deactivate", {{"id", id}});
  EXPECT_TRUE(service_->active_connections().empty());
  EXPECT_EQ(service_->get(id)->status, ConnectionStatus::Inactive);
  EXPECT_TRUE(ok("connections_is_healthy", {{"connectionId", id}}).get<bool>());
  ok("connections_current_database", {{"connectionId", id}});

  ok("connections_activate", {{"id", id}});
  EXPECT_EQ(service_->get(id)->status, ConnectionStatus::Active);
  EXPECT_TRUE(service_->active_connections().empty());
  EXPECT_EQ(ok("connections_activate", {{"id", "unknown"}}), Json(nullptr));
  EXPECT_EQ(ok("connections_deactivate", {{"id", "unknown"}}), Json(nullptr));
}

}  // namespace
}  // namespace quillmere::testing
