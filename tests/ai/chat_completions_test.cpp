#include <gtest/gtest.h>

#include <atomic>

#include "ai/ai_test_support.h"
#include "peers/ai_stream_peer.h"
#include "providers/ai/openai/chat_completions_messages.h"
#include "providers/ai/openai/openai_compatible_provider.h"
#include "support/expect_app_error.h"

namespace quillmere {
namespace {

using testing::EventRecorder;
using testing::HttpPeer;
using testing::sse_answer;
using testing::sse_event;

const char* kPath = "/v1/chat/completions";

std::string chunk(const std::string& delta_json, const std::string& finish = "null") {
  return sse_event(R"({"id":"chatcmpl-1","object":"chat.completion.chunk","choices":[{"index":0,"delta":)" +
                   delta_json + R"(,"finish_reason":)" + finish + "}]}");
}

struct Fixture {
  HttpPeer peer;
  OpenAiCompatibleProvider provider{"sk-test", peer.base_url() + "/v1", {}, AiProviderType::OpenAi};

  std::vector<std::string> stream(std::vector<std::string> chunks) {
    peer.script(kPath, sse_answer(std::move(chunks)));
    EventRecorder events;
    EXPECT_EQ(provider.chat_stream(testing::user_says("hi"), "gpt-4o", std::nullopt, events.sink(), {}),
              StreamEnd::Completed);
    return events.lines();
  }
};

TEST(ChatCompletions, ToolsBodyIsSentByteForByte) {
  Fixture f;
  f.peer.script(kPath, sse_answer({"data: [DONE]\n\n"}));
  std::vector<ContentBlock> assistant_blocks = {
      ToolUseBlock{"call_1", "run_query", Json::parse(R"({"sql":"SELECT 1"})")}};
  std::vector<ContentBlock> user_blocks = {
      ToolResultBlock{"call_1", ToolResultJson{Json::parse(R"({"rows":[1]})")}, false},
      ToolResultBlock{"call_2", ToolResultText{"boom"}, true}, TextBlock{"and now?"}};
  std::vector<ChatMessage> messages = {{"system", "Be brief.", std::nullopt},
                                       {"user", "count", std::nullopt},
                                       {"assistant", "ignored", assistant_blocks},
                                       {"user", "ignored", user_blocks}};
  std::vector<ToolDefinition> tools = {
      {"run_query", "Runs SQL",
       Json::parse(R"({"type":"object","properties":{},"additionalProperties":false})")}};
  EventRecorder events;
  f.provider.chat_stream_with_tools(messages, "gpt-4o", 256, tools, events.sink(), {});

  const auto requests = f.peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(
      requests[0].body,
      R"({"model":"gpt-4o","messages":[{"role":"system","content":"Be brief."},{"role":"user","content":"count"},)"
      R"({"role":"assistant","content":null,"tool_calls":[{"id":"call_1","type":"function","function":)"
      R"({"name":"run_query","arguments":"{\"sql\":\"SELECT 1\"}"}}]},)"
      R"({"role":"tool","tool_call_id":"call_1","content":"{\"rows\":[1]}"},)"
      R"({"role":"tool","tool_call_id":"call_2","content":"boom"},{"role":"user","content":"and now?"}],)"
      R"("stream":true,"max_tokens":256,"tools":[{"type":"function","function":{"name":"run_query",)"
      R"("description":"Runs SQL","parameters":{"type":"object","properties":{},"additionalProperties":false}}}]})");
  EXPECT_EQ(testing::header_of(requests[0], "Authorization"), "Bearer sk-test");
  EXPECT_EQ(testing::header_of(requests[0], "Content-Type"), "application/json");
}

TEST(ChatCompletions, ArgumentFragmentsGiveOneStartThreeDeltasOneCompletion) {
  Fixture f;
  const auto lines = f.stream({
      chunk(
          R"({"tool_calls":[{"index":0,"id":"call_a","type":"function","function":{"name":"run","arguments":""}}]})"),
      chunk(R"({"tool_calls":[{"index":0,"function":{"arguments":"{\"sq"}}]})"),
      chunk(R"({"tool_calls":[{"index":0,"function":{"arguments":"l\":\"SEL"}}]})"),
      chunk(R"({"tool_calls":[{"index":0,"function":{"arguments":"ECT 1\"}"}}]})"),
      chunk("{}", R"("tool_calls")"),
      "data: [DONE]\n\n",
  });
  EXPECT_EQ(lines,
            (std::vector<std::string>{"start call_a run", "input call_a {\"sq", "input call_a l\":\"SEL",
                                      "input call_a ECT 1\"}", "complete call_a run {\"sql\":\"SELECT 1\"}",
                                      "done chatcmpl-1 usage=- stop=tool_use"}));
}

TEST(ChatCompletions, CallsCompleteInIndexOrderAndWithoutDone) {
  Fixture f;
  const auto lines = f.stream({
      chunk(R"({"tool_calls":[{"index":1,"id":"b","function":{"name":"second","arguments":"{}"}}]})"),
      chunk(R"({"tool_calls":[{"index":0,"id":"a","function":{"name":"first","arguments":"{\"x\":1}"}}]})"),
      // No [DONE]: the body just ends, and a last line without its line feed is dropped.
      "data: {\"choices\":[{\"delta\":{\"content\":\"lost\"}}]}",
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"start b second", "input b {}", "start a first",
                                             "input a {\"x\":1}", "complete a first {\"x\":1}",
                                             "complete b second {}", "done chatcmpl-1 usage=- stop=-"}));
}

TEST(ChatCompletions, ReadsTheWireAsServersWriteIt) {
  Fixture f;
  const std::string e_acute = "\xC3\xA9";
  const auto lines = f.stream({
      ": keep-alive comment\n\nevent: message\n",
      "data:" + std::string(R"({"choices":[{"delta":{"content":"no space: ignored"}}]})") + "\n",
      // CRLF line ends, and the "é" split between two network chunks.
      "data: {\"choices\":[{\"delta\":{\"content\":\"caf" + e_acute.substr(0, 1),
      e_acute.substr(1) + "\"}}]}\r\n\r\n",
      "data: not json\n\n",
      R"(data: {"choices":[],"usage":{"prompt_tokens":3,"completion_tokens":4,"total_tokens":7}})"
      "\n\n"
      "data: [DONE]\n\ndata: {\"choices\":[{\"delta\":{\"content\":\"after done\"}}]}\n\n",
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"delta caf" + e_acute, "done  usage=3,4,7 stop=-"}));
}

TEST(ChatCompletions, AnErrorInsideTheStreamFailsTheCall) {
  Fixture f;
  f.peer.script(kPath,
                sse_answer({chunk(R"({"content":"par"})"),
                            sse_event(R"({"error":{"message":"Rate limit reached","type":"requests"}})")}));
  EventRecorder events;
  testing::expect_app_error(
      [&] { f.provider.chat_stream(testing::user_says("hi"), "gpt-4o", std::nullopt, events.sink(), {}); },
      AppErrorKind::AI_005, "Rate limit reached");
  EXPECT_EQ(events.lines(), std::vector<std::string>{"delta par"});
}

TEST(ChatCompletions, RefusedStreamReportsTheBody) {
  Fixture f;
  f.peer.script(kPath, testing::json_answer(429, R"({"error":"slow down"})"));
  testing::expect_app_error(
      [&] {
        f.provider.chat_stream(testing::user_says("hi"), "m", std::nullopt, [](AssistantStreamEvent) {}, {});
      },
      AppErrorKind::AI_005, R"(Stream request failed: {"error":"slow down"})");
}

TEST(ChatCompletions, AbandonedStreamEndsAtOnce) {
  Fixture f;
  testing::PeerResponse slow = sse_answer({chunk(R"({"content":"one"})"), chunk(R"({"content":"two"})")});
  slow.chunk_delay = std::chrono::seconds(30);
  f.peer.script(kPath, slow);
  std::atomic<bool> stop{false};
  EventRecorder events;
  const auto started = std::chrono::steady_clock::now();
  const StreamEnd end = f.provider.chat_stream(
      testing::user_says("hi"), "m", std::nullopt,
      [&](AssistantStreamEvent event) {
        events.sink()(std::move(event));
        stop = true;
      },
      [&] { return stop.load(); });
  EXPECT_EQ(end, StreamEnd::Abandoned);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(events.lines(), std::vector<std::string>{"delta one"});
}

TEST(ChatCompletions, ChatRefusedWith401IsAnAuthenticationFailure) {
  Fixture f;
  f.peer.script(kPath, testing::json_answer(401, ""));
  testing::expect_app_error([&] { f.provider.chat(testing::user_says("hi"), "m", std::nullopt); },
                            AppErrorKind::AI_002, "Authentication failed: ");
  f.peer.script(kPath, testing::json_answer(404, "nope"));
  testing::expect_app_error([&] { f.provider.chat(testing::user_says("hi"), "m", std::nullopt); },
                            AppErrorKind::AI_003, "Request failed (404 Not Found): nope");
}

// A service that echoes the key in its error body does not get it into the error: neither the
// configured key nor anything shaped like a well-known key.
TEST(ChatCompletions, KeysEchoedInAnErrorBodyAreMasked) {
  HttpPeer peer;
  OpenAiCompatibleProvider provider{
      "my-own-secret-value", peer.base_url() + "/v1", {}, AiProviderType::OpenAi};
  peer.script(kPath, testing::json_answer(401, R"({"error":"bad key my-own-secret-value"})"));
  testing::expect_app_error([&] { provider.chat(testing::user_says("hi"), "m", std::nullopt); },
                            AppErrorKind::AI_002, R"(Authentication failed: {"error":"bad key ***"})");
  peer.script(kPath,
              testing::json_answer(
                  403, "other key sk-proj-abcdefghijklmnop0123 and AIzaSyA0123456789abcdefghijklmnopqrstu"));
  testing::expect_app_error([&] { provider.chat(testing::user_says("hi"), "m", std::nullopt); },
                            AppErrorKind::AI_003, "Request failed (403 Forbidden): other key *** and ***");
  peer.script(kPath, testing::json_answer(429, "slow down, my-own-secret-value"));
  EventRecorder events;
  try {
    provider.chat_stream(testing::user_says("hi"), "m", std::nullopt, events.sink(), {});
    ADD_FAILURE();
  } catch (const AppError& e) {
    EXPECT_EQ(e.message().find("my-own-secret-value"), std::string::npos) << e.message();
  }
}

// The service's error inside a stream, and a custom provider's configured header values
// echoed anywhere, are masked as an error body is.
TEST(ChatCompletions, SecretsInAStreamErrorAndCustomHeadersAreMasked) {
  HttpPeer peer;
  OpenAiCompatibleProvider provider{"my-own-secret-value",
                                    peer.base_url() + "/v1",
                                    {{"X-Org-Secret", "org-secret-0123"}, {"X-Plain", "short"}},
                                    AiProviderType::Custom};
  peer.script(kPath, sse_answer({sse_event(R"({"error":{"message":"overloaded my-own-secret-value )"
                                           R"(sk-abcdefghijklmnop0123 org-secret-0123"}})")}));
  EventRecorder events;
  testing::expect_app_error(
      [&] { provider.chat_stream(testing::user_says("hi"), "m", std::nullopt, events.sink(), {}); },
      AppErrorKind::AI_005, "overloaded *** *** ***");
  peer.script(kPath, testing::json_answer(403, "header X-Org-Secret: org-secret-0123 refused"));
  testing::expect_app_error([&] { provider.chat(testing::user_says("hi"), "m", std::nullopt); },
                            AppErrorKind::AI_003,
                            "Request failed (403 Forbidden): header X-Org-Secret: *** refused");
}

TEST(ChatCompletions, ChatReadsContentAndUsage) {
  Fixture f;
  f.peer.script(kPath, testing::json_answer(
                           200, R"({"choices":[{"message":{"content":null}}],"usage":{"prompt_tokens":2}})"));
  const ChatResponse reply = f.provider.chat(testing::user_says("hi"), "gpt-4o", 5);
  EXPECT_EQ(reply.content, "");
  EXPECT_EQ(reply.model, "gpt-4o");
  EXPECT_EQ(reply.usage, (TokenUsage{2, 0, 0}));
  EXPECT_EQ(f.peer.requests().back().body,
            R"({"model":"gpt-4o","messages":[{"role":"user","content":"hi"}],"max_tokens":5})");
}

TEST(ChatCompletions, TestAnswered500KeepsTwoHundredCharacters) {
  Fixture f;
  f.peer.script("/v1/models", testing::json_answer(500, std::string(1000, 'x')));
  const ProviderTestResult result = f.provider.test_connection();
  EXPECT_FALSE(result.success);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->size(), 200u);
  EXPECT_EQ(result.error->rfind("HTTP 500 Internal Server Error: xxx", 0), 0u);
}

TEST(ChatCompletions, ModelsListTakesStringIds) {
  Fixture f;
  f.peer.script("/v1/models",
                testing::json_answer(200, R"({"data":[{"id":"a"},{"name":"b"},{"id":3},{"id":"c"}]})"));
  EXPECT_EQ(f.provider.list_models(), (std::vector<std::string>{"a", "c"}));
  f.peer.script("/v1/models", testing::json_answer(200, R"({"object":"list"})"));
  EXPECT_TRUE(f.provider.list_models().empty());
}

TEST(ChatCompletions, AKeyWithALineBreakFailsBeforeSending) {
  HttpPeer peer;
  OpenAiCompatibleProvider provider("sk-x\r\nX-Evil: 1", peer.base_url() + "/v1", {}, AiProviderType::OpenAi);
  try {
    provider.chat(testing::user_says("hi"), "m", std::nullopt);
    ADD_FAILURE() << "sent";
  } catch (const AppError& e) {
    EXPECT_TRUE(e.is(AppErrorKind::AI_003));
    EXPECT_EQ(e.message().find("sk-x"), std::string::npos) << e.message();
  }
  EXPECT_TRUE(peer.requests().empty());
}

}  // namespace
}  // namespace quillmere

namespace quillmere {
namespace {

TEST(ChatCompletions, ARedirectIsNotFollowedWithTheKey) {
  testing::HttpPeer peer;
  OpenAiCompatibleProvider provider("sk-test", peer.base_url() + "/v1", {{"X-Team", "secret"}},
                                    AiProviderType::Custom);
  testing::PeerResponse moved = testing::json_answer(307, "moved");
  moved.headers.push_back({"Location", peer.base_url() + "/elsewhere"});
  peer.script("/v1/chat/completions", moved);
  peer.script("/elsewhere", testing::json_answer(200, "{}"));
  testing::expect_app_error([&] { provider.chat(testing::user_says("hi"), "m", std::nullopt); },
                            AppErrorKind::AI_003, "Request failed (307 Temporary Redirect): moved");
  ASSERT_EQ(peer.requests().size(), 1u);
  EXPECT_EQ(testing::header_of(peer.requests()[0], "X-Team"), "secret");
}

}  // namespace
}  // namespace quillmere
