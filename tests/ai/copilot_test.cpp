#include <gtest/gtest.h>

#include <thread>

#include "ai/ai_test_support.h"
#include "peers/ai_stream_peer.h"
#include "peers/github_peer.h"
#include "providers/ai/copilot/copilot_provider.h"
#include "support/expect_app_error.h"
#include "support/manual_clock.h"

namespace quillmere {
namespace {

using testing::HttpPeer;

const char* kTokenPath = "/copilot_internal/v2/token";

std::int64_t unix_seconds(UtcDateTime at) {
  return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
}

struct Fixture {
  HttpPeer peer;
  std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>();
  CopilotProvider provider{SessionTokenSource{peer.base_url() + kTokenPath,
                                              "https://github.com/features/copilot", "gho_abc", clock},
                           peer.base_url() + "/api"};

  std::size_t token_requests() const {
    std::size_t n = 0;
    for (const auto& r : peer.requests()) n += r.path == kTokenPath;
    return n;
  }
  void models_answer() { peer.script("/api/models", testing::json_answer(200, R"({"data":[]})")); }
};

TEST(Copilot, ConcurrentCallsShareOneExchange) {
  Fixture f;
  // The exchange answers slowly, so the second call arrives while the first holds the lock.
  testing::PeerResponse slow = testing::copilot_token_answer("tid=1", unix_seconds(f.clock->now()) + 1800);
  slow.chunks = {slow.chunks[0].substr(0, 5), slow.chunks[0].substr(5)};
  slow.chunk_delay = std::chrono::milliseconds(200);
  f.peer.script(kTokenPath, slow);
  f.models_answer();
  std::thread other([&] { f.provider.list_models(); });
  f.provider.list_models();
  other.join();
  EXPECT_EQ(f.token_requests(), 1u);
  for (const auto& r : f.peer.requests()) {
    if (r.path == "/api/models") {
      EXPECT_EQ(testing::header_of(r, "Authorization"), "Bearer tid=1");
    }
    if (r.path == kTokenPath) {
      EXPECT_EQ(testing::header_of(r, "Authorization"), "token gho_abc");
      EXPECT_EQ(testing::header_of(r, "Editor-Version"), "vscode/1.95.0");
    }
  }
}

TEST(Copilot, RenewsWithinTheMargin) {
  Fixture f;
  f.peer.script(kTokenPath, testing::copilot_token_answer("t", unix_seconds(f.clock->now()) + 600));
  f.models_answer();
  f.provider.list_models();
  f.clock->advance(std::chrono::seconds(299));  // 301 s left: reused
  f.provider.list_models();
  EXPECT_EQ(f.token_requests(), 1u);
  f.clock->advance(std::chrono::seconds(1));  // 300 s left: renewed
  f.provider.list_models();
  EXPECT_EQ(f.token_requests(), 2u);
}

TEST(Copilot, ChatRefusedWith401ExchangesAgainOnTheNextCall) {
  Fixture f;
  f.peer.script(kTokenPath, testing::copilot_token_answer("t", unix_seconds(f.clock->now()) + 3600));
  f.peer.script("/api/chat/completions", testing::json_answer(401, "expired"));
  f.peer.script("/api/chat/completions",
                testing::json_answer(200, R"({"choices":[{"message":{"content":"hi"}}]})"));
  testing::expect_app_error([&] { f.provider.chat(testing::user_says("hi"), "gpt-4o", std::nullopt); },
                            AppErrorKind::AI_003, "Request failed (401 Unauthorized): expired");
  EXPECT_EQ(f.provider.chat(testing::user_says("hi"), "gpt-4o", std::nullopt).content, "hi");
  EXPECT_EQ(f.token_requests(), 2u);
}

TEST(Copilot, ExchangeRefusals) {
  Fixture f;
  f.peer.script(kTokenPath, testing::json_answer(403, "no seat"));
  testing::expect_app_error(
      [&] { f.provider.list_models(); }, AppErrorKind::AI_013,
      "GitHub Copilot subscription required — sign up at https://github.com/features/copilot");
  f.peer.script(kTokenPath, testing::json_answer(401, ""));
  const ProviderTestResult result = f.provider.test_connection();
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.error, "GitHub OAuth token rejected — please sign in again");
  f.peer.script(kTokenPath, testing::json_answer(200, R"({"token":"t","expires_at":1.5})"));
  try {
    f.provider.list_models();
    ADD_FAILURE();
  } catch (const AppError& e) {
    EXPECT_TRUE(e.is(AppErrorKind::AI_003)) << e.message();
  }
}

TEST(Copilot, ListsFlaggedModelsInByteOrder) {
  Fixture f;
  f.peer.script(kTokenPath, testing::copilot_token_answer("t", unix_seconds(f.clock->now()) + 3600));
  f.peer.script("/api/models",
                testing::json_answer(
                    200, R"({"data":[{"id":"b","model_picker_enabled":true},)"
                         R"({"id":"a","model_picker_enabled":true},{"id":"x","model_picker_enabled":"true"},)"
                         R"({"id":"y"},{"id":"ab","model_picker_enabled":true}]})"));
  EXPECT_EQ(f.provider.list_models(), (std::vector<std::string>{"a", "ab", "b"}));
}

TEST(Copilot, StreamsWithTheSessionTokenAndEditorHeaders) {
  Fixture f;
  f.peer.script(kTokenPath, testing::copilot_token_answer("sess", unix_seconds(f.clock->now()) + 3600));
  f.peer.script("/api/chat/completions",
                testing::sse_answer(
                    {testing::sse_event(R"({"choices":[{"delta":{"content":"yo"}}]})"), "data: [DONE]\n\n"}));
  testing::EventRecorder events;
  f.provider.chat_stream(testing::user_says("hi"), "gpt-4o", std::nullopt, events.sink(), {});
  EXPECT_EQ(events.lines(), (std::vector<std::string>{"delta yo", "done  usage=- stop=-"}));
  const auto chat = f.peer.requests().back();
  EXPECT_EQ(testing::header_of(chat, "Authorization"), "Bearer sess");
  EXPECT_EQ(testing::header_of(chat, "Editor-Plugin-Version"), "copilot-chat/0.20.0");
}

}  // namespace
}  // namespace quillmere
