#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "peers/ai_stream_peer.h"
#include "peers/http_peer.h"
#include "providers/database/redis/resp/redis_url.h"
#include "support/crypto/uuid.h"
#include "support/delaying_proxy.h"
#include "support/pg_connection_config.h"
#include "support/process_session.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"

namespace quillmere::testing {
namespace {

std::string completion_chunk(const std::string& delta_json, const std::string& finish = "null") {
  return sse_event(R"({"id":"chatcmpl-1","object":"chat.completion.chunk","choices":[{"index":0,"delta":)" +
                   delta_json + R"(,"finish_reason":)" + finish + "}]}");
}

// A model that calls `tool` once with `input`, then answers "done".
void script_model(HttpPeer& peer, const std::string& tool, const Json& input) {
  const std::string arguments = input.dump();
  peer.script("/v1/models", json_answer(200, R"({"data":[{"id":"m"}]})"));
  peer.script("/v1/chat/completions",
              sse_answer({completion_chunk(R"({"role":"assistant","content":null,"tool_calls":[{"index":0,)"
                                           R"("id":"call_1","type":"function","function":{"name":)" +
                                               Json(tool).dump() + R"(,"arguments":)" +
                                               Json(arguments).dump() + "}}]}",
                                           R"("tool_calls")"),
                          "data: [DONE]\n\n"}));
  peer.script("/v1/chat/completions",
              sse_answer({completion_chunk(R"({"role":"assistant","content":"done"})", R"("stop")"),
                          "data: [DONE]\n\n"}));
}

// The tool result the model was sent in its second call.
Json tool_result_sent(const HttpPeer& peer) {
  std::vector<RecordedRequest> requests;
  for (RecordedRequest& request : peer.requests()) {
    if (request.path == "/v1/chat/completions") requests.push_back(std::move(request));
  }
  if (requests.size() != 2) return "model calls: " + std::to_string(requests.size());
  const Json body = Json::parse(requests[1].body);
  for (const Json& message : body["messages"]) {
    if (message["role"] == "tool") return Json::parse(message["content"].get<std::string>(), nullptr, false);
  }
  return nullptr;
}

std::string connect(QuillmereSession& session, const Json& form) {
  const Json created = session.request("connections_create", {{"data", form}});
  EXPECT_TRUE(created.contains("ok")) << created.dump();
  const std::string id = created["ok"]["id"];
  EXPECT_EQ(session.request("connections_connect", {{"id", id}}).value("ok", Json("missing")), nullptr);
  return id;
}

void run(QuillmereSession& session, const std::string& id, const std::string& statement) {
  const Json answer = session.request("db_queries_execute", {{"connectionId", id}, {"query", statement}});
  EXPECT_TRUE(answer.contains("ok")) << statement << ": " << answer.dump();
}

// Sends a turn on `connection` whose model is `model`; answers the request's id.
int send_turn(QuillmereSession& session, const HttpPeer& model, const std::string& stream,
              const std::string& connection, const std::string& database) {
  const Json created = session.request(
      "assistant_provider_configs_create",
      {{"data", {{"provider_type", "custom"}, {"api_key", "k"}, {"base_url", model.base_url() + "/v1"}}}});
  EXPECT_TRUE(created.contains("ok")) << created.dump();
  return session.send("assistant_chat_send", {{"request",
                                               {{"stream_id", stream},
                                                {"provider_type", "custom"},
                                                {"provider_config_id", created["ok"]["id"]},
                                                {"model", "m"},
                                                {"message", "how many?"},
                                                {"connection_id", connection},
                                                {"database", database}}}});
}

// Two turns at once through the program's JSON lines on one PostgreSQL connection, each naming
// another database that holds a table of the same name: each tool statement reads its own turn's.
TEST(AssistantTurnTools, ParallelTurnsReadTheDatabaseEachNames) {
  std::string url;
  QM_REQUIRE_TEST_SERVER(url, "QM_TEST_PG_URL");
  std::optional<Json> config = pg_connection_config(url);
  ASSERT_TRUE(config) << url;
  const std::string other = "qm_e2e_turns_" + std::to_string(::getpid());
  const std::string items = other + "_items";

  QuillmereSession session;
  const std::string id = connect(session, {{"name", other}, {"type", "postgresql"}, {"config", *config}});
  run(session, id, "CREATE DATABASE " + other);
  run(session, id, "CREATE TABLE " + items + " (kind text)");
  run(session, id, "INSERT INTO " + items + " VALUES ('home')");
  Json there_config = *config;
  there_config["database"] = other;
  const std::string there =
      connect(session, {{"name", other + "_there"}, {"type", "postgresql"}, {"config", there_config}});
  run(session, there, "CREATE TABLE " + items + " (kind text)");
  run(session, there, "INSERT INTO " + items + " VALUES ('a'), ('b'), ('c')");

  const std::string count = "SELECT count(*) AS n FROM " + items;
  HttpPeer home_model;
  HttpPeer other_model;
  script_model(home_model, "execute_statement", {{"statement", count}});
  script_model(other_model, "execute_statement", {{"statement", count}});
  const int home_turn = send_turn(session, home_model, "home", id, "qm");
  const int other_turn = send_turn(session, other_model, "other", id, other);
  for (const int turn : {home_turn, other_turn}) {
    const Json answer = session.reply(turn);
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    EXPECT_EQ(answer["ok"]["content"], "done");
  }
  const struct {
    const HttpPeer& model;
    const char* rows;
  } expected[] = {{home_model, "[[1]]"}, {other_model, "[[3]]"}};
  for (const auto& e : expected) {
    const Json sent = tool_result_sent(e.model);
    ASSERT_TRUE(sent.is_object()) << sent.dump();
    EXPECT_EQ(sent["rows"], Json::parse(e.rows)) << sent.dump();
  }

  run(session, id, "DROP TABLE " + items);
  EXPECT_TRUE(session.request("connections_delete", {{"id", there}}).contains("ok"));
  run(session, id, "DROP DATABASE " + other + " WITH (FORCE)");
  EXPECT_EQ(session.finish(), 0);
}

// A turn cancelled through the program the moment its tool statement is registered, before the
// statement has reached the server: the turn answers within the cancel bound, nothing of the
// statement runs on the server afterwards, and the connection is free.
TEST(AssistantTurnTools, ACancelRightAfterTheToolStatementStartsEndsTheTurn) {
  std::string url;
  QM_REQUIRE_TEST_SERVER(url, "QM_TEST_PG_URL");
  std::optional<Json> config = pg_connection_config(url);
  ASSERT_TRUE(config) << url;
  QuillmereSession session;
  const std::string id = connect(session, {{"name", "cancel"}, {"type", "postgresql"}, {"config", *config}});
  const std::string marker = "qm_e2e_cancel_" + std::to_string(::getpid());
  HttpPeer model;
  script_model(model, "execute_statement",
               {{"statement", "SELECT count(*) AS " + marker +
                                  " FROM generate_series(1, 30000) a, generate_series(1, 30000) b"}});
  const int turn = send_turn(session, model, marker, id, "qm");
  const auto registered = [&] {
    const Json active = session.request("db_queries_list_active", Json::object());
    for (const Json& query_id : active.value("ok", Json::array())) {
      if (query_id.get<std::string>().starts_with("assistant-tool-")) return true;
    }
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool seen = false;
  while (!(seen = registered()) && std::chrono::steady_clock::now() < deadline) {
  }
  ASSERT_TRUE(seen);
  const auto cancelled = std::chrono::steady_clock::now();
  EXPECT_EQ(session.request("assistant_streams_cancel", {{"streamId", marker}}).value("ok", Json()), true);
  const Json answer = session.reply(turn);
  // The bound is one second; the margin keeps a loaded machine from failing it.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(5));
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  const Json running = session.request(
      "db_queries_execute",
      {{"connectionId", id},
       {"query", "SELECT count(*) AS n FROM pg_stat_activity WHERE state = 'active' AND query LIKE '%" +
                     marker + " FROM%' AND pid <> pg_backend_pid()"}});
  ASSERT_TRUE(running.contains("ok")) << running.dump();
  EXPECT_EQ(running["ok"]["rows"], Json::parse("[[0]]")) << running.dump();
  EXPECT_EQ(session.finish(), 0);
}

// A turn whose plan, or whose schema read, meets a link that stops answering, cancelled through
// the program as a front end would: the read runs under a query id of its own, so the turn's
// cancel ends it on the stalled link as well as the turn, and the connection serves the next
// statement once the link is back.
TEST(AssistantTurnTools, ACancelledTurnEndsThePlanOrSchemaReadItsToolStartedOnAStalledLink) {
  std::string url;
  QM_REQUIRE_TEST_SERVER(url, "QM_TEST_PG_URL");
  std::optional<Json> config = pg_connection_config(url);
  ASSERT_TRUE(config) << url;
  DelayingProxy proxy((*config)["host"].get<std::string>(),
                      static_cast<std::uint16_t>((*config)["port"].get<int>()), std::chrono::milliseconds(0));
  (*config)["host"] = "127.0.0.1";
  (*config)["port"] = proxy.port();
  (*config)["ssl"] = {{"mode", "disable"}};
  const struct {
    const char* tool;
    Json input;
    const char* stall_at;  // a text of the read's request to the server
  } cases[] = {
      {"explain_statement", {{"statement", "SELECT 1 AS qm_e2e_stall_plan"}}, "qm_e2e_stall_plan"},
      {"get_table_schema", {{"tables", {"qm_e2e_stall_t"}}}, "information_schema.views"},
  };
  QuillmereSession session;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    const std::string marker = std::string("qm_e2e_stall_") + c.tool + "_" + std::to_string(::getpid());
    // A connection of its own, so that no schema comes from the cache.
    const std::string id = connect(session, {{"name", marker}, {"type", "postgresql"}, {"config", *config}});
    HttpPeer model;
    script_model(model, c.tool, c.input);
    proxy.stall_when_sent(c.stall_at);
    const int turn = send_turn(session, model, marker, id, (*config)["database"].get<std::string>());
    const auto tool_running = [&] {
      const Json active = session.request("db_queries_list_active", Json::object());
      for (const Json& query_id : active.value("ok", Json::array())) {
        if (query_id.get<std::string>().starts_with("assistant-tool-")) return true;
      }
      return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(proxy.stalled() && tool_running()) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(proxy.stalled());
    ASSERT_TRUE(tool_running());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the request is on the link
    const auto cancelled = std::chrono::steady_clock::now();
    EXPECT_EQ(session.request("assistant_streams_cancel", {{"streamId", marker}}).value("ok", Json()), true);
    const Json answer = session.reply(turn, 20);
    // The bound is one second, the read's own deadline 30 s; the margin keeps a loaded machine
    // from failing it.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(5));
    EXPECT_TRUE(answer.contains("ok")) << answer.dump();
    // The read itself has ended too, while the link still answers nothing.
    const auto ended_by = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (tool_running() && std::chrono::steady_clock::now() < ended_by)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(tool_running());
    proxy.set_stalled(false);
    run(session, id, "SELECT 1 AS one");
  }
  EXPECT_EQ(session.finish(), 0);
}

// A turn whose tool statement waits behind the user's own long statement on the connection (the
// model's call is held back until that statement runs): the turn's cancel ends the turn within
// the cancel bound, and the user's statement runs on untouched.
TEST(AssistantTurnTools, ACancelReachesAToolWaitingBehindTheUsersStatement) {
  std::string url;
  QM_REQUIRE_TEST_SERVER(url, "QM_TEST_PG_URL");
  std::optional<Json> config = pg_connection_config(url);
  ASSERT_TRUE(config) << url;
  QuillmereSession session;
  const std::string id = connect(session, {{"name", "behind"}, {"type", "postgresql"}, {"config", *config}});
  const std::string marker = "qm_e2e_behind_" + std::to_string(::getpid());
  constexpr std::chrono::milliseconds kModelHeld{2000};
  HttpPeer model;
  model.script("/v1/models", json_answer(200, R"({"data":[{"id":"m"}]})"));
  PeerResponse call = sse_answer(
      {completion_chunk(R"({"role":"assistant","content":null,"tool_calls":[{"index":0,"id":"call_1",)"
                        R"("type":"function","function":{"name":"execute_statement","arguments":)" +
                            Json(Json{{"statement", "SELECT 1 AS n"}}.dump()).dump() + "}}]}",
                        R"("tool_calls")"),
       "data: [DONE]\n\n"});
  call.head_delay = kModelHeld;
  model.script("/v1/chat/completions", std::move(call));
  const auto asked = [&] {
    for (const RecordedRequest& request : model.requests()) {
      if (request.path == "/v1/chat/completions") return true;
    }
    return false;
  };
  const auto active = [&](const std::string& query_id) {
    const Json listed = session.request("db_queries_list_active", Json::object());
    for (const Json& each : listed.value("ok", Json::array())) {
      if (each == query_id) return true;
    }
    return false;
  };
  const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  const int turn = send_turn(session, model, marker, id, "qm");
  while (!asked() && std::chrono::steady_clock::now() < settle) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(asked());
  const auto model_asked = std::chrono::steady_clock::now();
  const int users = session.send("db_queries_execute", {{"connectionId", id},
                                                        {"query", "SELECT pg_sleep(30) AS " + marker},
                                                        {"options", {{"queryId", marker}}}});
  while (!active(marker) && std::chrono::steady_clock::now() < settle) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(active(marker));
  ASSERT_LT(std::chrono::steady_clock::now() - model_asked, kModelHeld)
      << "the user's statement started late";
  // The model's call arrives, and the tool waits for the connection.
  std::this_thread::sleep_until(model_asked + kModelHeld + std::chrono::milliseconds(500));
  const auto cancelled = std::chrono::steady_clock::now();
  EXPECT_EQ(session.request("assistant_streams_cancel", {{"streamId", marker}}).value("ok", Json()), true);
  const Json answer = session.reply(turn);
  // The bound is one second; the margin keeps a loaded machine from failing it, and stays far
  // below the user's 30 s statement.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(5));
  EXPECT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_TRUE(active(marker));
  EXPECT_TRUE(session.request("db_queries_cancel", {{"queryId", marker}}).contains("ok"));
  const Json user_answer = session.reply(users);
  ASSERT_TRUE(user_answer.contains("err")) << user_answer.dump();
  EXPECT_EQ(user_answer["err"]["code"], "QUERY_002");
  EXPECT_EQ(session.finish(), 0);
}

// A turn that starts while the user's own statement holds a connection of one session (SQLite's
// file; the engines with a pool of server connections read the kind beside the statement) waits
// there for the connection's kind before it asks the model: its cancel ends it within the bound,
// and the user's statement runs on.
TEST(AssistantTurnTools, ACancelReachesATurnThatStartsBehindTheUsersStatement) {
  TempDir dir;
  QuillmereSession session;
  const std::string id = connect(
      session, {{"name", "first"},
                {"type", "sqlite"},
                {"config", {{"type", "sqlite"}, {"filePath", (dir.path() / "turn.sqlite").string()}}}});
  const std::string marker = "qm_e2e_first_" + std::to_string(::getpid());
  HttpPeer model;
  model.script("/v1/models", json_answer(200, R"({"data":[{"id":"m"}]})"));
  model.script("/v1/chat/completions",
               sse_answer({completion_chunk(R"({"role":"assistant","content":"none"})", R"("stop")"),
                           "data: [DONE]\n\n"}));
  const auto active = [&] {
    const Json listed = session.request("db_queries_list_active", Json::object());
    for (const Json& each : listed.value("ok", Json::array())) {
      if (each == marker) return true;
    }
    return false;
  };
  // Runs for far longer than the test unless it is cancelled.
  const int users =
      session.send("db_queries_execute",
                   {{"connectionId", id},
                    {"query",
                     "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 4000000000) "
                     "SELECT count(*) AS " +
                         marker + " FROM c"},
                    {"options", {{"queryId", marker}}}});
  const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!active() && std::chrono::steady_clock::now() < settle) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(active());
  const int turn = send_turn(session, model, marker, id, "main");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the turn waits for the connection
  const auto cancelled = std::chrono::steady_clock::now();
  EXPECT_EQ(session.request("assistant_streams_cancel", {{"streamId", marker}}).value("ok", Json()), true);
  const Json answer = session.reply(turn);
  // The bound is one second; the margin keeps a loaded machine from failing it, and stays far
  // below the reply deadline (30 s) the turn's wait would otherwise end at.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(5));
  EXPECT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_TRUE(active());
  EXPECT_TRUE(session.request("db_queries_cancel", {{"queryId", marker}}).contains("ok"));
  EXPECT_TRUE(session.reply(users).contains("err"));
  EXPECT_EQ(session.finish(), 0);
}

// A key far larger than what the connection takes in one reply, probed by the model through the
// program: the probe reads only what the tool result keeps, and says how long the value is.
TEST(AssistantTurnTools, AKeyProbeReadsOnlyWhatTheResultKeeps) {
  std::string url;
  QM_REQUIRE_TEST_SERVER(url, "QM_TEST_REDIS_URL");
  const RedisEndpoint parsed = parse_redis_url(url);
  Json config = {{"type", "redis"},
                 {"host", parsed.host},
                 {"port", parsed.port},
                 {"options", {{"db", 8}, {"maxValueBytes", 256 << 10}, {"maxResultBytes", 256 << 10}}}};
  if (parsed.password) config["auth"] = {{"type", "password"}, {"password", *parsed.password}};
  QuillmereSession session;
  const std::string id = connect(session, {{"name", "redis"}, {"type", "redis"}, {"config", config}});
  const std::string key = "qm-e2e:" + random_uuid_v4().substr(0, 8) + ":big";
  run(session, id, "SETRANGE " + key + " 8388607 x");  // 8 MiB

  HttpPeer model;
  script_model(model, "get_key", {{"key", key}});
  const Json answer = session.reply(send_turn(session, model, "probe", id, "db8"));
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  const Json sent = tool_result_sent(model);
  ASSERT_TRUE(sent.is_object()) << sent.dump();
  EXPECT_NE(sent["preview"].get<std::string>().find(R"("key_type":"string","total_length":8388608,)"),
            std::string::npos)
      << sent.dump().substr(0, 300);
  EXPECT_LE(sent["size_truncation"]["original_bytes"].get<std::uint64_t>(), 256u << 10);
  run(session, id, "DEL " + key);
  EXPECT_EQ(session.finish(), 0);
}

}  // namespace
}  // namespace quillmere::testing
