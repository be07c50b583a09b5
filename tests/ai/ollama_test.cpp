#include <gtest/gtest.h>

#include "ai/ai_test_support.h"
#include "peers/ai_stream_peer.h"
#include "providers/ai/ollama/ollama_provider.h"
#include "support/expect_app_error.h"

namespace quillmere {
namespace {

using testing::EventRecorder;
using testing::HttpPeer;
using testing::ndjson_answer;

struct Fixture {
  HttpPeer peer;
  OllamaProvider provider{peer.base_url()};

  std::vector<std::string> stream(std::vector<std::string> chunks) {
    peer.script("/api/chat", ndjson_answer(std::move(chunks)));
    EventRecorder events;
    provider.chat_stream_with_tools(testing::user_says("hi"), "llama3", std::nullopt, {}, events.sink(), {});
    return events.lines();
  }
};

TEST(Ollama, StreamsTextAndTheFinalCounts) {
  Fixture f;
  const auto lines = f.stream({
      R"({"model":"llama3","message":{"role":"assistant","content":"Hel"},"done":false})"
      "\n",
      R"({"model":"llama3","message":{"role":"assistant","content":"lo"},"done":true,"prompt_eval_count":12,"eval_count":30})"
      "\n"
      R"({"model":"llama3","message":{"content":"after done"}})"
      "\n",
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"delta Hel", "delta lo", "done  usage=12,30,42 stop=end_turn"}));
}

TEST(Ollama, ToolCallsArriveWholeWithMadeUpIds) {
  Fixture f;
  const auto lines = f.stream({
      R"({"message":{"role":"assistant","content":"","tool_calls":[)"
      R"({"function":{"name":"run","arguments":{"sql":"SELECT 1"}}},)"
      R"({"function":{"name":"list","arguments":{}}},{"function":{"name":""}}]},"done":false})"
      "\n",
      R"({"message":{"content":""},"done":true})"
      "\n",
  });
  EXPECT_EQ(lines,
            (std::vector<std::string>{"start call_1 run", "input call_1 {\"sql\":\"SELECT 1\"}",
                                      "complete call_1 run {\"sql\":\"SELECT 1\"}", "start call_2 list",
                                      "complete call_2 list {}", "done  usage=- stop=tool_use"}));
}

TEST(Ollama, AnErrorLineFailsTheStream) {
  Fixture f;
  f.peer.script("/api/chat", ndjson_answer({R"({"error":"model 'llama9' not found"})"
                                            "\n"}));
  testing::expect_app_error(
      [&] { f.provider.chat_stream(testing::user_says("hi"), "llama9", 4, [](AssistantStreamEvent) {}, {}); },
      AppErrorKind::AI_005, "model 'llama9' not found");
  EXPECT_EQ(
      f.peer.requests().at(0).body,
      R"({"model":"llama9","messages":[{"role":"user","content":"hi"}],"stream":true,"options":{"num_predict":4}})");
}

TEST(Ollama, ToolResultsAreNamedAfterTheirCall) {
  Fixture f;
  f.peer.script("/api/chat", ndjson_answer({R"({"done":true})"
                                            "\n"}));
  std::vector<ChatMessage> messages = {
      {"assistant", "", std::vector<ContentBlock>{ToolUseBlock{"t1", "run", Json::object()}}},
      {"user", "",
       std::vector<ContentBlock>{ToolResultBlock{"t1", ToolResultText{"3 rows"}, false},
                                 ToolResultBlock{"", ToolResultText{"?"}, false}}}};
  f.provider.chat_stream_with_tools(messages, "m", std::nullopt, {}, [](AssistantStreamEvent) {}, {});
  EXPECT_EQ(
      f.peer.requests().at(0).body,
      R"({"model":"m","messages":[{"role":"assistant","content":"","tool_calls":[{"function":{"name":"run","arguments":{}}}]},)"
      R"({"role":"tool","content":"3 rows","tool_call_id":"t1","name":"run"},{"role":"tool","content":"?"}],"stream":true})");
}

TEST(Ollama, TestAndListing) {
  Fixture f;
  f.peer.script("/api/tags", testing::json_answer(500, "boom"));
  const ProviderTestResult result = f.provider.test_connection();
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.error, "Ollama server returned error");
  EXPECT_TRUE(f.provider.list_models().empty());
  f.peer.script("/api/tags",
                testing::json_answer(200, R"({"models":[{"name":"llama3:latest"},{"model":"x"}]})"));
  EXPECT_EQ(f.provider.list_models(), std::vector<std::string>{"llama3:latest"});
  EXPECT_TRUE(f.provider.test_connection().success);
}

}  // namespace
}  // namespace quillmere
