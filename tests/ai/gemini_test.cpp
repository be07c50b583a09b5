#include <gtest/gtest.h>

#include "ai/ai_test_support.h"
#include "peers/ai_stream_peer.h"
#include "providers/ai/google/gemini_provider.h"
#include "support/expect_app_error.h"

namespace quillmere {
namespace {

using testing::EventRecorder;
using testing::HttpPeer;
using testing::sse_answer;
using testing::sse_event;

const char* kStreamPath = "/v1beta/models/gemini-2.0-flash:streamGenerateContent";

std::string candidate(const std::string& parts, const std::string& finish = "") {
  return sse_event(R"({"candidates":[{"content":{"role":"model","parts":)" + parts + "}" +
                   (finish.empty() ? "" : R"(,"finishReason":")" + finish + "\"") +
                   R"(}],"responseId":"resp-1"})");
}

struct Fixture {
  HttpPeer peer;
  GeminiProvider provider{"AIza-secret-key", peer.base_url()};

  std::vector<std::string> stream(std::vector<std::string> chunks) {
    peer.script(kStreamPath, sse_answer(std::move(chunks)));
    EventRecorder events;
    provider.chat_stream_with_tools(testing::user_says("hi"), "gemini-2.0-flash", std::nullopt, {},
                                    events.sink(), {});
    return events.lines();
  }
};

TEST(Gemini, SystemInstructionComesFromTheFirstSystemMessageAndTheKeyOnlyFromTheHeader) {
  Fixture f;
  f.peer.script(kStreamPath, sse_answer({candidate(R"([{"text":"ok"}])", "STOP")}));
  std::vector<ChatMessage> messages = {{"system", "one", std::nullopt},
                                       {"system", "two", std::nullopt},
                                       {"user", "hi", std::nullopt},
                                       {"assistant", "", std::nullopt}};
  f.provider.chat_stream(messages, "gemini-2.0-flash", std::nullopt, [](AssistantStreamEvent) {}, {});
  const auto request = f.peer.requests().at(0);
  EXPECT_EQ(request.body,
            R"({"contents":[{"role":"user","parts":[{"text":"hi"}]},{"role":"model","parts":[{"text":""}]}],)"
            R"("systemInstruction":{"parts":[{"text":"one"}]}})");
  EXPECT_EQ(request.query, "alt=sse");
  EXPECT_EQ(testing::header_of(request, "x-goog-api-key"), "AIza-secret-key");
  EXPECT_EQ(request.path.find("AIza"), std::string::npos);
}

TEST(Gemini, FunctionCallsGetNumberedIdsAndEndWithToolUse) {
  Fixture f;
  const auto lines = f.stream({
      candidate(R"([{"text":"Let me look."},{"functionCall":{"name":"list_tables"}}])"),
      candidate(R"([{"functionCall":{"name":"run","args":{"sql":"SELECT 1"}}}])", "STOP"),
      sse_event(R"({"usageMetadata":{"promptTokenCount":5,"candidatesTokenCount":7,"totalTokenCount":13}})"),
  });
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "delta Let me look.", "start call_1 list_tables", "complete call_1 list_tables {}",
                "start call_2 run", "input call_2 {\"sql\":\"SELECT 1\"}",
                "complete call_2 run {\"sql\":\"SELECT 1\"}", "done resp-1 usage=5,7,13 stop=tool_use"}));
}

TEST(Gemini, FinishReasonsMapToStopReasons) {
  struct Case {
    std::string finish;
    std::string done;
  };
  for (const Case& c :
       {Case{"MAX_TOKENS", "done resp-1 usage=- stop=max_tokens"},
        Case{"SAFETY", "done resp-1 usage=- stop=end_turn"}, Case{"", "done resp-1 usage=- stop=-"}}) {
    Fixture f;
    const auto lines = f.stream({candidate(R"([{"text":"a"}])", c.finish)});
    EXPECT_EQ(lines, (std::vector<std::string>{"delta a", c.done})) << c.finish;
  }
}

TEST(Gemini, AnErrorPayloadFailsTheStream) {
  Fixture f;
  f.peer.script(
      kStreamPath,
      sse_answer({sse_event(
          R"({"error":{"code":429,"message":"Resource exhausted","status":"RESOURCE_EXHAUSTED"}})")}));
  testing::expect_app_error(
      [&] {
        f.provider.chat_stream(testing::user_says("hi"), "gemini-2.0-flash", std::nullopt,
                               [](AssistantStreamEvent) {}, {});
      },
      AppErrorKind::AI_005, "Resource exhausted");
}

TEST(Gemini, ModelListingFiltersAndFallsBack) {
  Fixture f;
  f.peer.script(
      "/v1beta/models",
      testing::json_answer(200, R"({"models":[{"name":"models/gemini-pro"},{"name":"models/embedding-001"},)"
                                R"({"name":"gemini-x"},{"name":"models/"},{"name":7}]})"));
  EXPECT_EQ(f.provider.list_models(), (std::vector<std::string>{"gemini-pro", "gemini-x"}));
  f.peer.script("/v1beta/models", testing::json_answer(403, "denied"));
  EXPECT_EQ(f.provider.list_models(),
            (std::vector<std::string>{"gemini-2.0-flash", "gemini-1.5-pro", "gemini-1.5-flash"}));
  for (const auto& request : f.peer.requests()) EXPECT_EQ(request.query, "");
}

TEST(Gemini, BlocksBecomeFunctionCallsAndResponses) {
  Fixture f;
  f.peer.script(kStreamPath, sse_answer({}));
  std::vector<ChatMessage> messages = {
      {"assistant", "",
       std::vector<ContentBlock>{TextBlock{""}, ToolUseBlock{"", "list", Json::object()},
                                 ToolUseBlock{"u1", "run", Json::parse(R"({"q":1})")}}},
      {"user", "",
       std::vector<ContentBlock>{ToolResultBlock{"u1", ToolResultJson{Json::parse("[1,2]")}, false},
                                 ToolResultBlock{"zz", ToolResultJson{Json::parse(R"({"ok":true})")}, true},
                                 ToolResultBlock{"u1", ToolResultText{"done"}, false}}},
      {"user", "", std::vector<ContentBlock>{TextBlock{""}}}};
  std::vector<ToolDefinition> tools = {{"run", "Runs", Json::parse(R"({"type":"object"})")}};
  f.provider.chat_stream_with_tools(messages, "gemini-2.0-flash", 64, tools, [](AssistantStreamEvent) {}, {});
  EXPECT_EQ(f.peer.requests().at(0).body,
            R"({"contents":[{"role":"model","parts":[{"functionCall":{"name":"list","args":{}}},)"
            R"({"functionCall":{"name":"run","args":{"q":1},"id":"u1"}}]},{"role":"user","parts":[)"
            R"({"functionResponse":{"name":"run","response":{"result":[1,2]},"id":"u1"}},)"
            R"({"functionResponse":{"name":"","response":{"ok":true},"id":"zz"}},)"
            R"({"functionResponse":{"name":"run","response":{"result":"done"},"id":"u1"}}]}],)"
            R"("generationConfig":{"maxOutputTokens":64},"tools":[{"functionDeclarations":[{"name":"run",)"
            R"("description":"Runs","parameters":{"type":"object"}}]}]})");
}

TEST(Gemini, ModelNamesCannotReachIntoThePath) {
  Fixture f;
  f.peer.script("/v1beta/models/a%2F..%3Fx:generateContent",
                testing::json_answer(200, R"({"candidates":[]})"));
  EXPECT_EQ(f.provider.chat(testing::user_says("hi"), "a/..?x", std::nullopt).content, "");
}

}  // namespace
}  // namespace quillmere
