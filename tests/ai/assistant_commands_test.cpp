#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "ai/ai_test_support.h"
#include "peers/ai_stream_peer.h"
#include "peers/github_peer.h"
#include "repositories/sqlite/storage.h"
#include "services/assistant/assistant_service.h"
#include "services/assistant/chat_records.h"
#include "services/services.h"
#include "support/in_process_app.h"
#include "support/manual_clock.h"

namespace quillmere::testing {
namespace {

// The commands as the front end calls them, over a service whose endpoints are the local peer.
class AssistantCommandsTest : public ::testing::Test {
 protected:
  AssistantCommandsTest() {
    services_->storage = Storage::open(":memory:");
    services_->assistant = std::make_shared<AssistantService>(
        services_->storage, nullptr, peer_endpoints(peer_), clock_,
        [](std::chrono::seconds, const CancelToken&) {}, nullptr, nullptr, nullptr);
    app_.handle().manage(services_);
  }

  HttpPeer peer_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(
      UtcDateTime{} + std::chrono::seconds(1781782200) + std::chrono::milliseconds(120));
  std::shared_ptr<services::Services> services_ = std::make_shared<services::Services>();
  InProcessApp app_;
};

TEST_F(AssistantCommandsTest, ConfigurationRecordsKeepTheirMembersInOrder) {
  peer_.script("/openai/v1/models", json_answer(200, R"({"data":[{"id":"gpt-4o"}]})"));
  const Answer saved = app_.invoke(
      "assistant_provider_configs_create",
      Json::parse(
          R"({"data":{"provider_type":"openai","api_key":"sk-abcdef","models":["gpt-4o"],"unknown":1}})"));
  ASSERT_TRUE(saved.ok) << saved.value.dump();
  Json record = saved.value;
  EXPECT_EQ(record["id"].get<std::string>().size(), 36u);
  record.erase("id");
  EXPECT_EQ(
      record.dump(),
      R"({"provider_type":"openai","display_name":"","api_key":"","base_url":"","default_model":"",)"
      R"("custom_headers":{},"models":["gpt-4o"],"is_connected":true,"created_at":"2026-06-18T11:30:00.120Z",)"
      R"("updated_at":"2026-06-18T11:30:00.120Z","api_key_fingerprint":"cdef"})");

  const Answer models = app_.invoke("assistant_provider_models_list",
                                    {{"providerType", "openai"}, {"providerConfigId", nullptr}});
  ASSERT_TRUE(models.ok) << models.value.dump();
  EXPECT_EQ(models.value, Json::parse(R"(["gpt-4o"])"));

  const Answer deleted = app_.invoke("assistant_provider_configs_delete", {{"configId", saved.value["id"]}});
  ASSERT_TRUE(deleted.ok);
  EXPECT_TRUE(deleted.value.is_null());
  EXPECT_EQ(app_.invoke("assistant_provider_configs_list", Json::object()).value, Json::array());
}

TEST_F(AssistantCommandsTest, TestResultHasANullErrorOnSuccess) {
  peer_.script("/ollama/api/tags", json_answer(200, R"({"models":[]})"));
  const Answer result = app_.invoke("assistant_provider_test_connection",
                                    Json::parse(R"({"data":{"provider_type":"ollama"}})"));
  ASSERT_TRUE(result.ok) << result.value.dump();
  EXPECT_EQ(result.value["success"], true);
  EXPECT_TRUE(result.value["error"].is_null());
  EXPECT_EQ(result.value.size(), 3u);
}

TEST_F(AssistantCommandsTest, DeviceFlowCommands) {
  peer_.script("/github/login/device/code", device_code_answer("dc-9", 0));
  const Answer start = app_.invoke("assistant_copilot_start_device_flow", Json::object());
  ASSERT_TRUE(start.ok) << start.value.dump();
  EXPECT_EQ(
      start.value.dump(),
      R"({"device_code":"dc-9","user_code":"WDJB-MJHT","verification_uri":"https://github.com/login/device",)"
      R"("expires_in":899,"interval":0})");
  peer_.script("/github/login/oauth/access_token", oauth_token_answer("gho_token"));
  const Answer poll =
      app_.invoke("assistant_copilot_poll_authorization", {{"deviceCode", "dc-9"}, {"intervalSecs", 0}});
  ASSERT_TRUE(poll.ok) << poll.value.dump();
  EXPECT_EQ(poll.value, "gho_token");
  EXPECT_FALSE(
      app_.invoke("assistant_copilot_poll_authorization", {{"deviceCode", "dc-9"}, {"intervalSecs", 1.5}})
          .ok);
}

// A poll whose token endpoint stops answering ends at assistant_streams_cancel given its device
// code, long before the request's own deadline (10 s); the ended poll is no longer registered.
TEST_F(AssistantCommandsTest, APollEndsAtTheCancelOfItsDeviceCode) {
  PeerResponse stalled = oauth_token_answer("gho_late");
  stalled.head_delay = std::chrono::seconds(60);
  peer_.script("/github/login/oauth/access_token", stalled);
  std::future<Answer> poll = std::async(std::launch::async, [&] {
    return app_.invoke("assistant_copilot_poll_authorization",
                       {{"deviceCode", "dc-stall"}, {"intervalSecs", 0}});
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (peer_.requests().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(peer_.requests().empty());
  const auto cancelled = std::chrono::steady_clock::now();
  const Answer cancel = app_.invoke("assistant_streams_cancel", {{"streamId", "dc-stall"}});
  ASSERT_TRUE(cancel.ok) << cancel.value.dump();
  EXPECT_EQ(cancel.value, true);
  ASSERT_EQ(poll.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // The bound is one second; the margin keeps a loaded machine from failing it.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(5));
  const Answer answer = poll.get();
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.value["code"], "AI_003");
  EXPECT_EQ(answer.value["message"], "Device flow sign-in was cancelled");
  EXPECT_EQ(app_.invoke("assistant_streams_cancel", {{"streamId", "dc-stall"}}).value, false);
}

// A Copilot client, with the session token it exchanged, serves every turn of its configuration
// until the configuration changes; other kinds get a client of their own per turn.
TEST_F(AssistantCommandsTest, ACopilotClientIsKeptAcrossTurnsOfItsConfiguration) {
  peer_.script("/copilot/models", json_answer(200, R"({"data":[]})"));
  peer_.script("/github-api/copilot_internal/v2/token",
               json_answer(200, R"({"token":"tid=1","expires_at":1}))"));
  const Answer copilot = app_.invoke(
      "assistant_provider_configs_create",
      Json::parse(R"({"data":{"provider_type":"github_copilot","api_key":"gho_0123456789abcdefghij0123"}})"));
  ASSERT_TRUE(copilot.ok) << copilot.value.dump();
  AssistantService& service = *services_->assistant;
  ChatRequest request;
  request.provider_type = AiProviderType::GithubCopilot;
  request.provider_config_id = copilot.value["id"].get<std::string>();
  const auto first = service.client_for(request);
  EXPECT_EQ(service.client_for(request), first);
  clock_->advance(std::chrono::seconds(1));
  // Saving the kind's configuration again (a new key) updates it in place.
  const Answer updated = app_.invoke(
      "assistant_provider_configs_create",
      Json::parse(R"({"data":{"provider_type":"github_copilot","api_key":"gho_abcdefghij0123456789abcd"}})"));
  ASSERT_TRUE(updated.ok) << updated.value.dump();
  ASSERT_EQ(updated.value["id"], copilot.value["id"]);
  EXPECT_NE(service.client_for(request), first);

  peer_.script("/openai/v1/models", json_answer(200, R"({"data":[]})"));
  const Answer openai =
      app_.invoke("assistant_provider_configs_create",
                  Json::parse(R"({"data":{"provider_type":"openai","api_key":"sk-abcdef"}})"));
  ASSERT_TRUE(openai.ok) << openai.value.dump();
  ChatRequest other;
  other.provider_config_id = openai.value["id"].get<std::string>();
  EXPECT_NE(service.client_for(other), service.client_for(other));
}

}  // namespace
}  // namespace quillmere::testing
