#include "providers/ai/copilot/device_flow.h"

#include <gtest/gtest.h>

#include <thread>

#include "ai/ai_test_support.h"
#include "peers/github_peer.h"
#include "support/expect_app_error.h"
#include "support/manual_clock.h"

namespace quillmere {
namespace {

using testing::HttpPeer;

const char* kTokenPath = "/login/oauth/access_token";

struct Fixture {
  HttpPeer peer;
  std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>();
  std::vector<std::int64_t> waits;
  DeviceFlowSettings settings{peer.base_url(), "Iv1.0123456789abcdef", clock,
                              [this](std::chrono::seconds wait, const CancelToken&) {
                                waits.push_back(wait.count());
                                clock->advance(wait);
                              }};
};

TEST(DeviceFlow, StartReturnsGithubsCodes) {
  Fixture f;
  f.peer.script("/login/device/code", testing::device_code_answer("dc-1", 5));
  const DeviceCode code = start_device_flow(f.settings);
  EXPECT_EQ(code.device_code, "dc-1");
  EXPECT_EQ(code.user_code, "WDJB-MJHT");
  EXPECT_EQ(code.interval, 5u);
  const auto request = f.peer.requests().at(0);
  EXPECT_EQ(request.body, "client_id=Iv1.0123456789abcdef&scope=read%3Auser");
  EXPECT_EQ(testing::header_of(request, "Accept"), "application/json");
}

TEST(DeviceFlow, PendingTwiceThenAToken) {
  Fixture f;
  f.peer.script(kTokenPath, testing::oauth_error_answer("authorization_pending"));
  f.peer.script(kTokenPath, testing::oauth_error_answer("authorization_pending"));
  f.peer.script(kTokenPath, testing::oauth_token_answer("gho_new"));
  EXPECT_EQ(poll_for_access_token(f.settings, "dc-1", 5), "gho_new");
  EXPECT_EQ(f.waits, (std::vector<std::int64_t>{5, 5, 5}));
  EXPECT_EQ(
      f.peer.requests().at(0).body,
      "client_id=Iv1.0123456789abcdef&device_code=dc-1&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%"
      "3Adevice_code");
}

// slow_down adds five seconds for this and every later poll; a longer interval named wins.
TEST(DeviceFlow, SlowDownAddsFiveSecondsEachTime) {
  Fixture f;
  f.peer.script(kTokenPath, testing::oauth_error_answer("slow_down"));
  f.peer.script(kTokenPath, testing::oauth_error_answer("slow_down", 7));
  f.peer.script(kTokenPath, testing::oauth_error_answer("slow_down", 30));
  f.peer.script(kTokenPath, testing::oauth_error_answer("authorization_pending"));
  f.peer.script(kTokenPath, testing::oauth_token_answer("gho_new"));
  EXPECT_EQ(poll_for_access_token(f.settings, "dc-1", 5), "gho_new");
  EXPECT_EQ(f.waits, (std::vector<std::int64_t>{5, 10, 15, 30, 30}));
}

// The poll ends when the code's own lifetime is over, not after a fixed ten minutes.
TEST(DeviceFlow, ThePollEndsAtTheCodesLifetime) {
  Fixture f;
  for (int i = 0; i < 10; ++i)
    f.peer.script(kTokenPath, testing::oauth_error_answer("authorization_pending"));
  testing::expect_app_error([&] { poll_for_access_token(f.settings, "dc", 5, std::chrono::seconds(12)); },
                            AppErrorKind::AI_003, "Device code expired before authorization completed");
  EXPECT_EQ(f.peer.requests().size(), 3u);
  EXPECT_EQ(f.waits, (std::vector<std::int64_t>{5, 5, 2}));  // the last wait ends at the limit
}

// A token endpoint that stops answering ends the flow at the request's deadline.
TEST(DeviceFlow, AStalledPollEndsAtItsDeadline) {
  Fixture f;
  f.settings.request_deadline = std::chrono::milliseconds(300);
  testing::PeerResponse stalled = testing::oauth_token_answer("gho_late");
  stalled.head_delay = std::chrono::seconds(20);
  f.peer.script(kTokenPath, stalled);
  const auto started = std::chrono::steady_clock::now();
  try {
    poll_for_access_token(f.settings, "dc", 5);
    ADD_FAILURE() << "a stalled poll answered";
  } catch (const AppError& error) {
    EXPECT_TRUE(error.is(AppErrorKind::AI_003)) << error.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// The flow's cancel ends its wait as well as its request (below), before anything more is sent.
TEST(DeviceFlow, TheCancelEndsTheWait) {
  Fixture f;
  f.settings.sleep = thread_sleeper();
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    f.settings.cancel.fire();
  });
  const auto started = std::chrono::steady_clock::now();
  testing::expect_app_error([&] { poll_for_access_token(f.settings, "dc", 60); }, AppErrorKind::AI_003,
                            "Device flow sign-in was cancelled");
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));  // the wait is 60 s
  EXPECT_TRUE(f.peer.requests().empty());
}

TEST(DeviceFlow, AZeroIntervalStillWaits) {
  Fixture f;
  f.peer.script(kTokenPath, testing::oauth_error_answer("authorization_pending"));
  f.peer.script(kTokenPath, testing::oauth_token_answer("gho_new"));
  EXPECT_EQ(poll_for_access_token(f.settings, "dc-1", 0), "gho_new");
  EXPECT_EQ(f.waits, (std::vector<std::int64_t>{5, 5}));
}

TEST(DeviceFlow, Failures) {
  struct Case {
    testing::PeerResponse answer;
    AppErrorKind kind;
    std::string message;
  };
  testing::PeerResponse html = testing::peer_ok("<html><body>Bad gateway</body></html>");
  html.status = 502;
  html.headers = {{"Content-Type", "text/html"}};
  const std::vector<Case> cases = {
      {testing::oauth_error_answer("access_denied"), AppErrorKind::AI_002, "GitHub authorization was denied"},
      {testing::oauth_error_answer("expired_token"), AppErrorKind::AI_003,
       "Device code expired — please try again"},
      {testing::peer_ok(R"({"error":"unsupported_grant_type"})"), AppErrorKind::AI_003,
       "OAuth error: unsupported_grant_type — "},
      {testing::peer_ok(R"({"scope":""})"), AppErrorKind::AI_003,
       "OAuth response missing both access_token and error"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.peer.script(kTokenPath, c.answer);
    testing::expect_app_error([&] { poll_for_access_token(f.settings, "dc", 1); }, c.kind, c.message);
  }
  // An error status, or a body that is not JSON, is named by its status.
  testing::PeerResponse not_json = testing::peer_ok("<html>maintenance</html>");
  for (const auto& answer : {html, not_json}) {
    Fixture f;
    f.peer.script(kTokenPath, answer);
    try {
      poll_for_access_token(f.settings, "dc", 1);
      ADD_FAILURE();
    } catch (const AppError& e) {
      EXPECT_TRUE(e.is(AppErrorKind::AI_003));
      EXPECT_NE(e.message().find(std::to_string(answer.status)), std::string::npos) << e.message();
      EXPECT_EQ(e.message().rfind("Device flow poll failed", 0), 0u) << e.message();
    }
  }
}

TEST(DeviceFlow, AnIntervalPastTheLimitEndsAfterOnePoll) {
  Fixture f;
  f.peer.script(kTokenPath, testing::oauth_error_answer("authorization_pending"));
  testing::expect_app_error([&] { poll_for_access_token(f.settings, "dc", 700); }, AppErrorKind::AI_003,
                            "Device code expired before authorization completed");
  EXPECT_EQ(f.peer.requests().size(), 1u);
  EXPECT_EQ(f.waits, std::vector<std::int64_t>{600});  // no wait goes past the limit
}

TEST(DeviceFlow, ABuildWithoutAClientIdRefusesToStart) {
  Fixture f;
  f.settings.client_id.clear();
  testing::expect_app_error(
      [&] { start_device_flow(f.settings); }, AppErrorKind::AI_003,
      "This build has no GitHub OAuth client id, so it cannot sign in to GitHub Copilot");
  EXPECT_TRUE(f.peer.requests().empty());
}

}  // namespace
}  // namespace quillmere
