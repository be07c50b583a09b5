#include <gtest/gtest.h>

#include "lifecycle_fixture.h"
#include "providers/database/runtime/pool_status.h"

namespace quillmere::testing {
namespace {

Json request(const std::string& type, const std::string& config) {
  return Json::parse(R"({"name":"Form","type":")" + type + R"(","config":{"type":")" + type + "\"" + config +
                     "}}");
}

Json pg_request(const std::string& config_extra) {
  return request("postgresql", R"(,"host":"db.local","port":5432,"database":"app")" + config_extra);
}

using ConnectionTestCommands = LifecycleTest;

TEST_F(ConnectionTestCommands, ValidationComesBeforeAnyNetworkUse) {
  struct Case {
    Json request;
    std::string code;
  };
  const Case cases[] = {
      {request("sqlite", R"(,"filePath":"   ")"), "VALID_005"},
      {request("cassandra", ""), "VALID_006"},
      {request("postgresql", R"(,"host":" ")"), "VALID_006"},
      {request("mongodb", ""), "VALID_007"},
      {request("postgresql", R"(,"host":"db.local")"), "VALID_007"},  // no database for the URL
      {pg_request(
           R"(,"sshTunnel":{"enabled":true,"host":"j","port":22,"username":"u","authMethod":"agent"})"),
       "SSH_001"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fails("connections_test", {{"request", c.request}, {"testId", "t1"}}), c.code)
        << c.request.dump();
  }
  EXPECT_TRUE(calls("connect ").empty());
  EXPECT_TRUE(states_of("t1").empty());
}

TEST_F(ConnectionTestCommands, ArgumentFailuresAreTheFrameworksTexts) {
  EXPECT_EQ(invoke("connections_test", {{"request", {{"name", "n"}, {"type", "postgresql"}}}}).value,
            "invalid args `request` for command `connections_test`: missing field `config`");
  EXPECT_EQ(
      invoke("connections_cancel_test", Json::object()).value,
      "invalid args `testId` for command `connections_cancel_test`: command connections_cancel_test missing "
      "required key testId");
  // The array form of the request is read in the order name, type, config.
  const Json as_array = Json::array({"n", "postgresql", pg_request("")["config"]});
  EXPECT_EQ(ok("connections_test", {{"request", as_array}, {"testId", nullptr}}), Json(true));
}

TEST_F(ConnectionTestCommands, TestConnectsUnderItsIdAndLeavesNothingBehind) {
  EXPECT_EQ(ok("connections_test",
               {{"request", pg_request(R"(,"auth":{"type":"password","username":"u","password":"p"})")},
                {"testId", "t1"}}),
            Json(true));
  EXPECT_EQ(states_of("t1"), (std::vector<std::string>{"connecting", "connected", "disconnected"}));
  EXPECT_EQ(calls("connect ").back(), "connect postgresql://u:p@db.local:5432/app?sslmode=prefer");
  EXPECT_EQ(calls("disconnect").size(), 1u);
  EXPECT_FALSE(pool_runtime_state_get(*pool_, "t1"));
  EXPECT_EQ(ok("connections_list_runtime_info", Json::object()), Json::object());

  // Without an id the test names itself.
  ok("connections_test", {{"request", pg_request("")}});
  const auto events = app_.window().events();
  EXPECT_EQ(events.back().payload["connectionId"].get<std::string>().rfind("test_", 0), 0u);
}

TEST_F(ConnectionTestCommands, FailedTestAnswersTheConnectErrorAndLeavesNothingBehind) {
  script_->connect_error = AppError(AppErrorKind::CONN_012, "password authentication failed");
  EXPECT_EQ(fails("connections_test", {{"request", pg_request("")}, {"testId", "t1"}}), "CONN_012");
  EXPECT_EQ(states_of("t1"), (std::vector<std::string>{"connecting", "error"}));
  EXPECT_EQ(ok("connections_cancel_test", {{"testId", "t1"}}), Json(nullptr));
  EXPECT_EQ(ok("connections_cancel_test", {{"testId", "never-used"}}), Json(nullptr));
}

TEST_F(ConnectionTestCommands, ATestNamedLikeALiveConnectionNeverTouchesIt) {
  const auto id = create();
  ok("connections_connect", {{"id", id}});
  ok("connections_test", {{"request", pg_request("")}, {"testId", id}});
  ok("connections_cancel_test", {{"testId", id}});
  EXPECT_TRUE(service_->is_healthy(id));
  EXPECT_EQ(calls("disconnect").size(), 1u);  // the test's own provider only
  EXPECT_EQ(pool_runtime_state_get(*pool_, id)->state, ConnectionState::Connected);
}

TEST_F(ConnectionTestCommands, StoredSecretsFillTheFormOnlyForTheirOwnServer) {
  const auto id = create("Prod", R"(,"connectionString":"postgresql://app:cs-secret@db.local:5432/app")");
  const std::string kept_auth = R"(,"auth":{"type":"password","username":"app","hasPassword":true})";
  struct Case {
    const char* name;
    Json data;
    std::string outcome;  // "connect <url>" or the error code
  };
  const Case cases[] = {
      {"unchanged form, password withheld", pg_request(kept_auth),
       "connect postgresql://app:cs-secret@db.local:5432/app"},
      {"masked connection string",
       pg_request(kept_auth + R"(,"connectionString":"postgresql://app:***@db.local:5432/other")"),
       "connect postgresql://app:cs-secret@db.local:5432/other"},
      {"masked connection string to another host",
       pg_request(kept_auth + R"(,"connectionString":"postgresql://app:***@evil.example:5432/app")"),
       "VALID_007"},
      {"another host",
       request("postgresql", R"(,"host":"evil.example","port":5432,"database":"app")" + kept_auth),
       "VALID_007"},
      {"another port",
       request("postgresql", R"(,"host":"db.local","port":6543,"database":"app")" + kept_auth), "VALID_007"},
      {"another user", pg_request(R"(,"auth":{"type":"password","username":"root","hasPassword":true})"),
       "VALID_007"},
      {"a SQLite form without its file: the form's own fault first", request("sqlite", R"(,"filePath":"")"),
       "VALID_005"},
      {"another host with the secrets given anew",
       request("postgresql", R"(,"host":"other.local","database":"app","auth":{"type":"password",)"
                             R"("username":"app","password":"new"},"connectionString":"")"),
       "connect postgresql://app:new@other.local:5432/app?sslmode=prefer"},
  };
  for (const auto& c : cases) {
    const Answer answer = invoke("connections_test_config", {{"data", c.data}, {"connectionId", id}});
    if (c.outcome.rfind("connect ", 0) == 0) {
      EXPECT_TRUE(answer.ok) << c.name << ": " << answer.value.dump();
      EXPECT_EQ(calls("connect ").back(), c.outcome) << c.name;
    } else {
      EXPECT_FALSE(answer.ok) << c.name;
      EXPECT_EQ(answer.value.value("code", ""), c.outcome) << c.name;
    }
  }
}

TEST_F(ConnectionTestCommands, StoredConnectionThatCannotBeReadFailsBeforeTheNetwork) {
  const auto id = create();
  // Without a row the form is tested as sent.
  ok("connections_test_config", {{"data", pg_request("")}, {"connectionId", "no-such-row"}});
  EXPECT_EQ(calls("connect ").size(), 1u);

  storage_->lock().execute_batch("UPDATE connections SET config = 'not json'");
  EXPECT_EQ(fails("connections_test_config", {{"data", pg_request("")}, {"connectionId", id}}), "SYS_002");
  EXPECT_EQ(calls("connect ").size(), 1u);
}

}  // namespace
}  // namespace quillmere::testing
