#include <gtest/gtest.h>

#include "ai/ai_test_support.h"
#include "peers/ai_stream_peer.h"
#include "providers/ai/anthropic/anthropic_provider.h"
#include "support/expect_app_error.h"

namespace quillmere {
namespace {

using testing::EventRecorder;
using testing::HttpPeer;
using testing::sse_answer;
using testing::sse_event;

std::string event(const std::string& type, const std::string& rest) {
  return sse_event(R"({"type":")" + type + "\"" + (rest.empty() ? "" : "," + rest) + "}", type);
}

const std::string kStart =
    event("message_start",
          R"("message":{"id":"msg_01","type":"message","usage":{"input_tokens":25,"output_tokens":1}})");

struct Fixture {
  HttpPeer peer;
  AnthropicProvider provider{"sk-ant-test", peer.base_url()};

  std::vector<std::string> stream(std::vector<std::string> chunks, std::vector<ToolDefinition> tools = {}) {
    peer.script("/v1/messages", sse_answer(std::move(chunks)));
    EventRecorder events;
    provider.chat_stream_with_tools(testing::user_says("hi"), "claude", std::nullopt, std::move(tools),
                                    events.sink(), {});
    return events.lines();
  }
};

TEST(Anthropic, BodyTakesTheLastSystemMessageAndDefaultsMaxTokens) {
  Fixture f;
  f.peer.script("/v1/messages", sse_answer({event("message_stop", "")}));
  std::vector<ChatMessage> messages = {{"system", "first", std::nullopt},
                                       {"user", "hi", std::nullopt},
                                       {"system", "second", std::nullopt},
                                       {"assistant", "x", std::vector<ContentBlock>{}}};
  f.provider.chat_stream(messages, "claude", std::nullopt, [](AssistantStreamEvent) {}, {});
  const auto request = f.peer.requests().at(0);
  EXPECT_EQ(
      request.body,
      R"({"model":"claude","messages":[{"role":"user","content":"hi"},{"role":"assistant","content":[]}],)"
      R"("max_tokens":2048,"stream":true,"system":"second"})");
  EXPECT_EQ(testing::header_of(request, "x-api-key"), "sk-ant-test");
  EXPECT_EQ(testing::header_of(request, "anthropic-version"), "2023-06-01");
}

TEST(Anthropic, BlocksAndToolsGoOnTheWire) {
  Fixture f;
  f.peer.script("/v1/messages", sse_answer({event("message_stop", "")}));
  std::vector<ChatMessage> messages = {
      {"assistant", "x",
       std::vector<ContentBlock>{TextBlock{"Checking"},
                                 ToolUseBlock{"t1", "run", Json::parse(R"({"q":1})")}}},
      {"user", "x",
       std::vector<ContentBlock>{ToolResultBlock{"t1", ToolResultJson{Json::parse(R"({"rows":2})")}, true}}}};
  std::vector<ToolDefinition> tools = {{"run", "Runs", Json::parse(R"({"type":"object"})")}};
  f.provider.chat_stream_with_tools(messages, "claude", 100, tools, [](AssistantStreamEvent) {}, {});
  EXPECT_EQ(
      f.peer.requests().at(0).body,
      R"({"model":"claude","messages":[{"role":"assistant","content":[{"type":"text","text":"Checking"},)"
      R"({"type":"tool_use","id":"t1","name":"run","input":{"q":1}}]},{"role":"user","content":[)"
      R"({"type":"tool_result","tool_use_id":"t1","content":"{\"rows\":2}","is_error":true}]}],)"
      R"("max_tokens":100,"stream":true,"tools":[{"name":"run","description":"Runs","input_schema":{"type":"object"}}]})");
}

TEST(Anthropic, StreamsTextToolUseAndMergedUsage) {
  Fixture f;
  const auto lines = f.stream({
      kStart,
      event("content_block_start", R"("index":0,"content_block":{"type":"text","text":""})"),
      event("content_block_delta", R"("index":0,"delta":{"type":"text_delta","text":"Hello"})"),
      event("ping", ""),
      event("content_block_stop", R"("index":0)"),
      event("content_block_start",
            R"("index":1,"content_block":{"type":"tool_use","id":"toolu_1","name":"run","input":{}})"),
      event("content_block_delta", R"("index":1,"delta":{"type":"input_json_delta","partial_json":""})"),
      event("content_block_delta",
            R"("index":1,"delta":{"type":"input_json_delta","partial_json":"{\"a\":"})"),
      event("content_block_delta", R"("index":1,"delta":{"type":"input_json_delta","partial_json":"2}"})"),
      event("content_block_stop", R"("index":1)"),
      event("message_delta", R"("delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":40})"),
      event("message_stop", ""),
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"delta Hello", "start toolu_1 run", "input toolu_1 ",
                                             "input toolu_1 {\"a\":", "input toolu_1 2}",
                                             "complete toolu_1 run {\"a\":2}",
                                             "done msg_01 usage=25,40,65 stop=tool_use"}));
}

TEST(Anthropic, AStreamCutBeforeMessageStopFails) {
  Fixture f;
  f.peer.script("/v1/messages",
                sse_answer({kStart, event("content_block_delta",
                                          R"("index":0,"delta":{"type":"text_delta","text":"Hel"})")}));
  EventRecorder events;
  testing::expect_app_error(
      [&] { f.provider.chat_stream(testing::user_says("hi"), "claude", std::nullopt, events.sink(), {}); },
      AppErrorKind::AI_005, "The stream ended before the reply was complete");
  EXPECT_EQ(events.lines(), std::vector<std::string>{"delta Hel"});
}

TEST(Anthropic, AnErrorEventFailsTheCall) {
  Fixture f;
  f.peer.script(
      "/v1/messages",
      sse_answer({kStart, event("error", R"("error":{"type":"overloaded_error","message":"Overloaded"})")}));
  testing::expect_app_error(
      [&] {
        f.provider.chat_stream(testing::user_says("hi"), "claude", std::nullopt, [](AssistantStreamEvent) {},
                               {});
      },
      AppErrorKind::AI_005, "Overloaded");
  f.peer.script("/v1/messages",
                sse_answer({kStart, event("error", R"("error":{"message":"bad sk-ant-test key"})")}));
  testing::expect_app_error(
      [&] {
        f.provider.chat_stream(testing::user_says("hi"), "claude", std::nullopt, [](AssistantStreamEvent) {},
                               {});
      },
      AppErrorKind::AI_005, "bad *** key");
}

TEST(Anthropic, ChatListAndTest) {
  Fixture f;
  f.peer.script("/v1/messages", testing::json_answer(401, R"({"type":"error"})"));
  testing::expect_app_error([&] { f.provider.chat(testing::user_says("hi"), "claude", 10); },
                            AppErrorKind::AI_002, R"(Authentication failed: {"type":"error"})");
  f.peer.script("/v1/models",
                testing::json_answer(200, R"({"data":[{"id":"a"},{"name":"x"},{"id":1},{"id":"b"}]})"));
  EXPECT_EQ(f.provider.list_models(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(f.peer.requests().back().query, "limit=1000");
  f.peer.script("/v1/messages", testing::json_answer(500, std::string(300, 'e')));
  const ProviderTestResult result = f.provider.test_connection();
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.error, std::string(200, 'e'));
}

}  // namespace
}  // namespace quillmere
