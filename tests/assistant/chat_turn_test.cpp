/*
 * Runs chat turns and checks what each leaves behind: the response, the events on its stream, the
 * stored conversation and the messages the model was sent. Turns use the application's own
 * storage, connections and stream registry, while a scripted client plays prepared calls and
 * records what it received. Events are picked out by stream id, which lets a test tell its turns
 * apart. Two tests go through commands instead: one reads the schema context, the other sends a
 * chat to an HTTP peer using a stored configuration.
 */
#include "services/assistant/chat_turn.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "browsing/browsing_app.h"
#include "peers/ai_stream_peer.h"
#include "providers/database/runtime/clock.h"
#include "repositories/assistant/content_blocks_json.h"
#include "services/assistant/assistant_service.h"
#include "services/assistant/tools/tool_registry.h"
#include "services/services.h"
#include "support/expect_app_error.h"
#include "support/scripted_ai_provider.h"

namespace quillmere::testing {
namespace {

// Chat turns on the program's own wiring (application database, pool, emitter), each with a
// scripted AI client in place of the configured one.
class ChatTurnTest : public BrowsingApp {
 protected:
  // The application must hold its Services before this is called, since the result is dereferenced
  // at once.
  services::Services& services() { return *app_.handle().try_state<services::Services>(); }

  // Runs one turn to its end and hands it `client`, whatever provider the request names.
  // `on_client` runs at the moment the turn asks for its client, which lets a test act before the
  // first model call.
  AssistantChatResponse turn(const std::shared_ptr<AiProvider>& client, const Json& request,
                             std::function<void()> on_client = {}) {
    // The turn shares the application's stream registry, so the cancel command can reach a turn
    // started here. The callback captures by reference, which holds because the turn returns its
    // response before this function ends.
    const ChatTurnServices with{services().storage,
                                services().database,
                                services().schemas,
                                &services().assistant->streams(),
                                runtime_clock(app_.runtime()),
                                [&](const ChatRequest&) {
                                  if (on_client) on_client();
                                  return client;
                                }};
    return run_chat_turn(with, read_json<ChatRequest>(request));
  }

  // Members of `extra` are added to the four required ones and replace those of the same name.
  static Json request(const std::string& stream, const std::string& message, Json extra = Json::object()) {
    Json out = {{"stream_id", stream}, {"provider_type", "ollama"}, {"model", "llama"}, {"message", message}};
    for (auto it = extra.begin(); it != extra.end(); ++it) out[it.key()] = it.value();
    return out;
  }

  // The payloads of one stream's events, compact JSON, in order.
  std::vector<std::string> events(const std::string& stream) {
    std::vector<std::string> out;
    for (const RecordedEvent& event : app_.window().events()) {
      if (event.name == "assistant://stream/" + stream) out.push_back(event.payload.dump());
    }
    return out;
  }

  // Reads the messages through the command, so the checks see them in the form a caller of the
  // application gets.
  Json stored(const std::string& conversation_id) {
    return ok("assistant_conversations_messages_list", {{"conversationId", conversation_id}});
  }

  std::string sqlite_connection() { return connect_sqlite((dir_.path() / "shop.db").string()); }
};

TEST_F(ChatTurnTest, PlainTurnStreamsStoresAndTitles) {
  // The total of 99 is deliberately not 10 + 5: it must reach the response and the closing event
  // as the provider gave it.
  auto client = std::make_shared<ScriptedAiProvider>(
      std::vector<ScriptedCall>{{{stream_event::Delta{"Hel"}, stream_event::Delta{"lo"},
                                  done_event(StopReason::EndTurn, TokenUsage{10, 5, 99})}}});
  // Once the leading spaces are trimmed, the three-byte character covers bytes 49 to 51 and
  // crosses the 50-byte limit of a title. The title is therefore 48 letters plus "...", while the
  // message is stored and sent untrimmed.
  const std::string message = "  " + std::string(48, 'q') + "\xE2\x82\xAC and more  ";
  const AssistantChatResponse response =
      turn(client, request("s1", message, {{"max_tokens", 64}, {"system_prompt", "Be brief."}}));

  EXPECT_EQ(response.content, "Hello");
  EXPECT_EQ(response.model, "llama");
  EXPECT_EQ(response.usage, (TokenUsage{10, 5, 99}));
  // The closing event carries the id of the stored answer, which is why it can only be compared
  // after the turn has returned.
  EXPECT_EQ(
      events("s1"),
      (std::vector<std::string>{
          R"({"type":"delta","content":"Hel"})", R"({"type":"delta","content":"lo"})",
          R"({"type":"done","message_id":")" + response.message_id +
              R"(","usage":{"prompt_tokens":10,"completion_tokens":5,"total_tokens":99},"stop_reason":"end_turn"})"}));

  const Json messages = stored(response.conversation_id);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["role"], "user");
  EXPECT_EQ(messages[0]["content"], message);
  EXPECT_EQ(messages[1]["id"], response.message_id);
  EXPECT_EQ(messages[1]["content"], "Hello");
  // An answer of plain text is kept in `content` alone, with no block list.
  EXPECT_TRUE(messages[1]["blocks"].is_null());
  const Json listed = ok("assistant_conversations_list", Json::object());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["title"], std::string(48, 'q') + "...");
  EXPECT_EQ(listed[0]["provider_type"], "ollama");
  // Without a connection the member is left out of the listing, not written as null.
  EXPECT_FALSE(listed[0].contains("connection_id"));

  const std::vector<ReceivedCall> calls = client->received();
  ASSERT_EQ(calls.size(), 1u);
  // The request named no connection, so no tools are offered although this client could take them.
  EXPECT_FALSE(calls[0].with_tools);
  EXPECT_EQ(calls[0].max_tokens, 64u);
  ASSERT_EQ(calls[0].messages.size(), 2u);
  EXPECT_EQ(calls[0].messages[0].role, "system");
  // The two newlines and the nine characters of "Be brief." make the 11 compared here.
  EXPECT_EQ(calls[0].messages[0].content.substr(calls[0].messages[0].content.size() - 11), "\n\nBe brief.");
  EXPECT_EQ(calls[0].messages[1].content, message);
  // Cancelling answers false because a finished turn no longer has its stream registered.
  EXPECT_EQ(ok("assistant_streams_cancel", {{"streamId", "s1"}}), false);
}

TEST_F(ChatTurnTest, DoneWithoutUsageOrStopReason) {
  auto client = std::make_shared<ScriptedAiProvider>(
      std::vector<ScriptedCall>{{{stream_event::Delta{"x"}, done_event(std::nullopt)}}});
  const AssistantChatResponse response = turn(client, request("s2", "hi"));
  EXPECT_FALSE(response.usage);
  EXPECT_EQ(events("s2").back(),
            R"({"type":"done","message_id":")" + response.message_id + R"(","usage":null})");
}

TEST_F(ChatTurnTest, BoundConversationsRefuseAnotherScopeWithoutEvents) {
  // A client without tools keeps these turns away from the (unknown) connections.
  auto client = std::make_shared<ScriptedAiProvider>(std::vector<ScriptedCall>{}, false);
  // The first turn binds the conversation to c1 and d1, and the scopes below are measured against
  // these.
  const std::string id =
      turn(client, request("s3", "hi", {{"connection_id", "c1"}, {"database", "d1"}})).conversation_id;
  struct Case {
    Json scope;
    std::string message;
  };
  // The first case differs in the connection. The second keeps the connection and differs only in
  // the database, so each check is met by itself.
  const Case refused[] = {
      {{{"connection_id", "c2"}},
       fmt::format("Conversation '{}' is scoped to connection 'c1'. Start a new conversation to chat with "
                   "connection 'c2'.",
                   id)},
      {{{"connection_id", "c1"}, {"database", "d2"}},
       fmt::format(
           "Conversation '{}' is scoped to database 'd1'. Start a new conversation to chat with database "
           "'d2'.",
           id)},
  };
  for (const Case& c : refused) {
    Json scope = c.scope;
    scope["conversation_id"] = id;
    expect_app_error([&] { turn(client, request("s4", "again", scope)); }, AppErrorKind::AI_010, c.message);
  }
  // A refusal comes before the question is stored and before anything is announced: the
  // conversation still has the two messages of its first turn.
  EXPECT_TRUE(events("s4").empty());
  EXPECT_EQ(stored(id).size(), 2u);
  // A connection with a client that has no tool calls is a single call with the short prompt.
  ASSERT_EQ(client->received().size(), 1u);
  EXPECT_FALSE(client->received()[0].with_tools);
  EXPECT_EQ(client->received()[0].messages[0].content.rfind("You are a database assistant. Help", 0), 0u);
  // Absent values never conflict.
  turn(client, request("s5", "on", {{"conversation_id", id}}));
  turn(client, request("s6", "on", {{"conversation_id", id}, {"connection_id", "c1"}}));
  // Two messages from the first turn and two from each of the turns just run make six.
  EXPECT_EQ(stored(id).size(), 6u);
}

// A turn naming a conversation that is not stored is refused before anything is stored or sent.
TEST_F(ChatTurnTest, AnUnknownConversationIsRefusedBeforeAnythingIsStored) {
  auto client = std::make_shared<ScriptedAiProvider>(std::vector<ScriptedCall>{}, false);
  expect_app_error(
      [&] {
        turn(client, request("s7", "hi", {{"conversation_id", "ghost"}}));
      },
      AppErrorKind::RES_001, "Conversation 'ghost' not found");
  EXPECT_TRUE(client->received().empty());
  // Listing an unknown conversation gives an empty list and no error, so this shows that the
  // question was not stored under that id.
  EXPECT_TRUE(stored("ghost").empty());
  EXPECT_TRUE(events("s7").empty());
}

TEST_F(ChatTurnTest, ProviderFailureIsAnnouncedAndLeavesTheQuestionStored) {
  // The call streams "par" and then fails. The delta is already out and stays, and the error event
  // follows it.
  auto client = std::make_shared<ScriptedAiProvider>(std::vector<ScriptedCall>{
      {{stream_event::Delta{"par"}}, {}, false, AppError(AppErrorKind::AI_005, "Rate limit reached")}});
  expect_app_error([&] { turn(client, request("s7", "hi")); }, AppErrorKind::AI_005, "Rate limit reached");
  // The event has a single text, so the code is put in brackets before the message. The thrown
  // error keeps the two apart.
  EXPECT_EQ(events("s7"),
            (std::vector<std::string>{R"({"type":"delta","content":"par"})",
                                      R"({"type":"error","message":"[AI_005] Rate limit reached"})"}));
  const Json listed = ok("assistant_conversations_list", Json::object());
  ASSERT_EQ(listed.size(), 1u);
  const Json messages = stored(listed[0]["id"]);
  // The question is stored before the model is called, so it survives the failure; the partial
  // answer is not stored.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["role"], "user");
}

TEST_F(ChatTurnTest, EightToolCallingModelCallsAreTheLimit) {
  const std::string connection = sqlite_connection();
  std::vector<ScriptedCall> calls;
  // Nine calls are scripted, one more than the limit, so it is the limit that ends the loop and
  // not the end of the script.
  for (int i = 0; i < 9; ++i) {
    calls.push_back(
        {{tool_call_event("call-" + std::to_string(i), "x", "{}"), done_event(StopReason::ToolUse)}});
  }
  auto client = std::make_shared<ScriptedAiProvider>(calls);
  expect_app_error(
      [&] {
        turn(client, request("s8", "loop", {{"connection_id", connection}}));
      },
      AppErrorKind::AI_005, "Agentic loop exceeded 8 iterations without converging.");
  const std::vector<ReceivedCall> received = client->received();
  ASSERT_EQ(received.size(), 8u);
  EXPECT_TRUE(received[0].with_tools);
  const std::vector<std::string> offered = assistant_tool_registry(DatabaseType::Sqlite).names();
  EXPECT_EQ(received[0].tool_names, offered);
  EXPECT_NE(received[0].messages[0].content.find("browsing a SQLite database"), std::string::npos);

  // Each unknown call is answered and the loop goes on: the second call sees the first's result.
  const std::vector<ChatMessage>& second = received[1].messages;
  // The four messages are the system prompt, the question, the assistant's call and the user
  // message with its result.
  ASSERT_EQ(second.size(), 4u);
  EXPECT_EQ(write_content_blocks_json(*second[2].content_blocks),
            R"([{"kind":"tool_use","tool_use":{"id":"call-0","name":"x","input":{}}}])");
  EXPECT_EQ(second[3].role, "user");
  // Doubled braces are fmt's escape for single ones. The one plain pair takes the list of offered
  // tools, so the text follows the registry when tools are added.
  EXPECT_EQ(write_content_blocks_json(*second[3].content_blocks),
            fmt::format(
                R"([{{"kind":"tool_result","tool_result":{{"tool_use_id":"call-0","content":{{"kind":"text",)"
                R"("text":"Unknown tool 'x'. Available: {}."}},"is_error":true}}}}])",
                fmt::join(offered, ", ")));

  const std::vector<std::string> seen = events("s8");
  EXPECT_EQ(
      seen.back(),
      R"({"type":"error","message":"[AI_005] Agentic loop exceeded 8 iterations without converging."})");
  const Json listed = ok("assistant_conversations_list", Json::object());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["connection_id"], connection);
  // The eight rounds of calls and results are dropped with the failed turn, and only the question
  // remains. The conversation itself is kept, bound to its connection.
  EXPECT_EQ(stored(listed[0]["id"]).size(), 1u);
}

TEST_F(ChatTurnTest, ToolLoopAddsUsageAndStoresEveryBlock) {
  const std::string connection = sqlite_connection();
  execute(connection, "CREATE TABLE orders (id INTEGER)");
  // The first call asks for a tool and the second ends the turn. Together they show what is added
  // up over the loop and what is stored.
  auto client = std::make_shared<ScriptedAiProvider>(std::vector<ScriptedCall>{
      {{stream_event::Delta{"Looking. "}, tool_call_event("c1", "list_tables", R"({"a":1})"),
        done_event(StopReason::ToolUse, TokenUsage{10, 5, 15})}},
      {{stream_event::Delta{"Done."}, done_event(StopReason::EndTurn, TokenUsage{20, 7, 27})}},
  });
  const AssistantChatResponse response = turn(client, request("s9", "go", {{"connection_id", connection}}));
  // Each count is added over both calls: 10 + 20, 5 + 7 and 15 + 27.
  EXPECT_EQ(response.usage, (TokenUsage{30, 12, 42}));
  // The texts of the two calls are joined by a blank line, and the space ending the first one is
  // kept.
  EXPECT_EQ(response.content, "Looking. \n\nDone.");
  const Json messages = stored(response.conversation_id);
  ASSERT_EQ(messages.size(), 2u);
  const Json& blocks = messages[1]["blocks"];
  // Text, call, result and closing text share one stored answer, in the order they happened. The
  // tool result is not a message of its own here, unlike in what the model is sent.
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[0]["kind"], "text");
  EXPECT_EQ(blocks[1]["tool_use"]["input"], Json::parse(R"({"a":1})"));
  EXPECT_EQ(blocks[2]["tool_result"]["tool_use_id"], "c1");
  EXPECT_EQ(blocks[2]["tool_result"]["is_error"], false);
  EXPECT_EQ(blocks[2]["tool_result"]["content"]["json"]["tables"][0]["name"], "orders");
  // The second model call was sent the tool's result after the call.
  const std::vector<ChatMessage> second = client->received().at(1).messages;
  ASSERT_EQ(second.size(), 4u);
  EXPECT_EQ(second[2].content, "Looking. ");
  EXPECT_EQ(second[3].role, "user");
  EXPECT_EQ(blocks[3]["text"], "Done.");
  // The closing event reports the summed usage together with the stop reason of the last call.
  EXPECT_EQ(events("s9").back(),
            R"({"type":"done","message_id":")" + response.message_id +
                R"(","usage":{"prompt_tokens":30,"completion_tokens":12,"total_tokens":42},)"
                R"("stop_reason":"end_turn"})");
}

TEST_F(ChatTurnTest, ToolUseWithoutCallsFails) {
  const std::string connection = sqlite_connection();
  // The stop reason announces tool use, but the stream brought no call. There is nothing to
  // answer, so the turn must fail and not go round again.
  auto client =
      std::make_shared<ScriptedAiProvider>(std::vector<ScriptedCall>{{{done_event(StopReason::ToolUse)}}});
  expect_app_error(
      [&] {
        turn(client, request("s10", "go", {{"connection_id", connection}}));
      },
      AppErrorKind::AI_005, "Provider reported stop_reason=tool_use with no tool blocks.");
}

TEST_F(ChatTurnTest, CancelMidStreamKeepsThePartialAnswerAndOrphansGetResults) {
  const std::string connection = sqlite_connection();
  Answer cancelled;
  // The first call's hook cancels its own stream through the command, while the turn is still
  // running. The second scripted call serves the follow-up turn.
  auto client = std::make_shared<ScriptedAiProvider>(std::vector<ScriptedCall>{
      {{stream_event::Delta{"partial"}, tool_call_event("c1", "get_current_database", "{}")},
       [&] {
         cancelled = app_.invoke("assistant_streams_cancel", {{"streamId", "s11"}});
       },
       true},
      {{stream_event::Delta{"again"}, done_event(StopReason::EndTurn)}},
  });
  const AssistantChatResponse first = turn(client, request("s11", "go", {{"connection_id", connection}}));
  // True means that the stream was still registered when the command ran.
  EXPECT_EQ(cancelled.value, true);
  EXPECT_EQ(first.content, "partial");
  // A cancelled turn ends with a done event and not an error, and it returns the partial answer as
  // its response.
  EXPECT_EQ(events("s11").back(), R"({"type":"done","message_id":")" + first.message_id +
                                      R"(","usage":null,"stop_reason":"cancelled"})");
  // The call is stored without a result. The next turn has to cope with this gap in the history.
  EXPECT_EQ(stored(first.conversation_id)[1]["blocks"].dump(),
            R"([{"kind":"text","text":"partial"},{"kind":"tool_use","tool_use":{"id":"c1",)"
            R"("name":"get_current_database","input":{}}}])");
  EXPECT_EQ(ok("assistant_streams_cancel", {{"streamId", "s11"}}), false);

  // Continues the same conversation, so the stored answer with its open call is replayed to the
  // model.
  turn(client,
       request("s12", "next", {{"conversation_id", first.conversation_id}, {"connection_id", connection}}));
  const std::vector<ChatMessage> replay = client->received().at(1).messages;
  ASSERT_EQ(replay.size(), 5u);  // system, user, assistant, the synthetic results, user
  EXPECT_EQ(replay[3].role, "user");
  // The dash is an ordinary literal between raw ones, because escapes are not processed inside a
  // raw string.
  EXPECT_EQ(
      write_content_blocks_json(*replay[3].content_blocks),
      R"([{"kind":"tool_result","tool_result":{"tool_use_id":"c1","content":{"kind":"text","text":)"
      R"("Previous tool call 'get_current_database' was interrupted (likely Stop button pressed mid-loop or )"
      R"(app restarted before the result was persisted). Treat as no result )"
      "\xE2\x80\x94"
      R"( do not retry blindly; ask the user what to do next."},"is_error":true}}])");
  EXPECT_EQ(replay[4].content, "next");
}

TEST_F(ChatTurnTest, CancelBeforeTheFirstModelCallStoresAnEmptyAnswer) {
  const std::string connection = sqlite_connection();
  auto client = std::make_shared<ScriptedAiProvider>(std::vector<ScriptedCall>{});
  // The cancel lands while the turn is asking for its client, so the turn has to notice it before
  // making a model call. The empty script goes with this: no call is expected.
  const AssistantChatResponse response = turn(client, request("s13", "go", {{"connection_id", connection}}),
                                              [&] { services().assistant->streams().cancel("s13"); });
  EXPECT_TRUE(client->received().empty());
  EXPECT_EQ(response.content, "");
  const Json messages = stored(response.conversation_id);
  // The question and an empty answer are both stored, so the done event has a message id to name
  // even though the model was never asked.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_TRUE(messages[1]["blocks"].is_null());
  EXPECT_EQ(events("s13"),
            (std::vector<std::string>{R"({"type":"done","message_id":")" + response.message_id +
                                      R"(","usage":null,"stop_reason":"cancelled"})"}));
}

TEST_F(ChatTurnTest, SchemaContextComesFromTheCache) {
  const std::string connection = sqlite_connection();
  execute(connection, "CREATE TABLE users (id INTEGER PRIMARY KEY, email TEXT)");
  execute(connection, "CREATE TABLE Orders (id INTEGER NOT NULL)");
  execute(connection, "CREATE VIEW v AS SELECT id FROM users");
  // An empty list of names asks for all tables. Of the three objects created, the view is left
  // out, which gives two.
  const Json all =
      ok("assistant_schema_context_get",
         {{"connectionId", connection}, {"databaseName", "main"}, {"tableNames", Json::array()}});
  EXPECT_EQ(all["database"], "main");
  ASSERT_EQ(all["tables"].size(), 2u);
  // `users` is named twice and comes back once. `orders` does not match the table `Orders`, since
  // case counts here, and the unknown `zz` is passed over without an error.
  const Json some = ok("assistant_schema_context_get", {{"connectionId", connection},
                                                        {"databaseName", "main"},
                                                        {"tableNames", {"users", "users", "orders", "zz"}}});
  // `id` was declared without NOT NULL but is reported as not nullable, being the primary key.
  EXPECT_EQ(
      some.dump(),
      R"({"database":"main","tables":[{"name":"users","columns":[{"name":"id","data_type":"INTEGER",)"
      R"("is_nullable":false,"is_primary_key":true},{"name":"email","data_type":"TEXT","is_nullable":true,)"
      R"("is_primary_key":false}]}]})");
  // Leaving the names out or giving null is refused; asking for all tables takes an explicit empty
  // array.
  fail("assistant_schema_context_get", {{"connectionId", connection}, {"databaseName", "main"}});
  fail("assistant_schema_context_get",
       {{"connectionId", connection}, {"databaseName", "main"}, {"tableNames", nullptr}});
  EXPECT_EQ(fail("assistant_schema_context_get",
                 {{"connectionId", "nope"}, {"databaseName", "main"}, {"tableNames", Json::array()}})["code"],
            "CONN_002");
}

// Builds one streamed chunk of a chat completion. Both arguments are pasted in as raw JSON, so a
// finish reason needs its own quotes, as in "\"stop\"".
std::string completion_chunk(const std::string& delta_json, const std::string& finish = "null") {
  return sse_event(R"({"id":"chatcmpl-1","object":"chat.completion.chunk","choices":[{"index":0,"delta":)" +
                   delta_json + R"(,"finish_reason":)" + finish + "}]}");
}

TEST_F(ChatTurnTest, CommandRunsTheStoredConfigurationsClient) {
  // No configuration is stored yet, so the command fails while looking one up, before any event is
  // sent.
  const Json refused = fail("assistant_chat_send", {{"request", request("s20", "hi")}});
  EXPECT_EQ(refused["code"], "AI_001");
  EXPECT_EQ(refused["message"], "No config found for provider: ollama");
  EXPECT_TRUE(events("s20").empty());
  Json missing = request("s21", "hi");
  missing.erase("model");
  // A request that cannot be read fails with a plain string, not with an object holding a code and
  // a message.
  EXPECT_EQ(fail("assistant_chat_send", {{"request", missing}}),
            "invalid args `request` for command `assistant_chat_send`: missing field `model`");
  EXPECT_TRUE(events("s21").empty());

  HttpPeer peer;
  peer.script("/v1/models", json_answer(200, R"({"data":[{"id":"m"}]})"));
  // The usage comes in a chunk of its own with no choices, after the one with the finish reason.
  // The turn must read on past "stop" to report it.
  peer.script("/v1/chat/completions",
              sse_answer({completion_chunk(R"({"role":"assistant","content":"Hel"})"),
                          completion_chunk(R"({"content":"lo"})", "\"stop\""),
                          sse_event(R"({"id":"chatcmpl-1","choices":[],"usage":{"prompt_tokens":3,)"
                                    R"("completion_tokens":2,"total_tokens":5}})"),
                          "data: [DONE]\n\n"}));
  const std::string config =
      ok("assistant_provider_configs_create",
         {{"data",
           {{"provider_type", "custom"}, {"api_key", "k"}, {"base_url", peer.base_url() + "/v1"}}}})["id"];
  Json asked = request("s22", "hi");
  asked["provider_type"] = "custom";
  asked["provider_config_id"] = config;
  const Json answer = ok("assistant_chat_send", {{"request", asked}});
  ASSERT_TRUE(answer.is_object()) << answer.dump();
  EXPECT_EQ(answer["content"], "Hello");
  EXPECT_EQ(answer["usage"].dump(), R"({"prompt_tokens":3,"completion_tokens":2,"total_tokens":5})");
  const std::vector<std::string> seen = events("s22");
  // Two deltas and one closing event; the chunk that carries only usage adds none of its own.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], R"({"type":"delta","content":"Hel"})");
  // The peer's "stop" is translated into the application's own "end_turn".
  EXPECT_EQ(Json::parse(seen[2])["stop_reason"], "end_turn");
  // The chat call is the last request the peer received. Its body holds the system prompt and then
  // the question.
  const Json sent = Json::parse(peer.requests().back().body);
  EXPECT_EQ(sent["messages"].size(), 2u);
  EXPECT_EQ(sent["messages"][1]["content"], "hi");
  EXPECT_EQ(stored(answer["conversation_id"]).size(), 2u);
}

}  // namespace
}  // namespace quillmere::testing
