/*
 * Builds a provider for each AI service kind and judges the factory by the requests that reach a
 * local HTTP peer. In both tests the peer first gets an answer scripted for the expected path,
 * then the provider's connection test runs, and the request is read back from the peer's record
 * for its path and headers.
 */
#include <gtest/gtest.h>

#include "ai/ai_test_support.h"
#include "peers/ai_stream_peer.h"
#include "providers/ai/ai_provider_factory.h"
#include "support/manual_clock.h"

namespace quillmere {
namespace {

using testing::HttpPeer;

AiProviderConfig config(AiProviderType kind, std::string key, std::string base_url = "") {
  AiProviderConfig c;
  c.provider_type = kind;
  c.api_key = std::move(key);
  c.base_url = std::move(base_url);
  return c;
}

// Which path each kind's connection test reaches, and with which credential header.
TEST(ProviderFactory, EachKindTalksToItsEndpoint) {
  struct Case {
    AiProviderType kind;
    std::string base_url;
    std::string path;
    std::string header;
    std::string value;
  };
  HttpPeer peer;
  const std::string local = peer.base_url();
  // The "/ignored" rows show that those kinds use their own endpoint whatever base URL is stored,
  // while Custom and Anthropic fall back to theirs only when it is empty. Custom joins the URL as
  // it stands, so "/mine/" gives "/mine//models"; Anthropic strips the surrounding whitespace
  // first.
  const std::vector<Case> cases = {
      {AiProviderType::OpenAi, local + "/ignored", "/openai/v1/models", "Authorization", "Bearer k"},
      {AiProviderType::OpenRouter, local + "/ignored", "/openrouter/api/v1/models", "Authorization",
       "Bearer k"},
      {AiProviderType::DeepSeek, local + "/ignored", "/deepseek/v1/models", "Authorization", "Bearer k"},
      {AiProviderType::Custom, "", "/openai/v1/models", "Authorization", "Bearer k"},
      {AiProviderType::Custom, local + "/mine/", "/mine//models", "Authorization", "Bearer k"},
      {AiProviderType::Anthropic, "", "/anthropic/v1/messages", "x-api-key", "k"},
      {AiProviderType::Anthropic, " \n" + local + "/proxy\n", "/proxy/v1/messages", "x-api-key", "k"},
      {AiProviderType::GoogleAi, local + "/ignored", "/gemini/v1beta/models", "x-goog-api-key", "k"},
      {AiProviderType::Ollama, "", "/ollama/api/tags", "Authorization", "<absent>"},
  };
  const auto clock = std::make_shared<testing::ManualClock>();
  for (const Case& c : cases) {
    peer.script(c.path, testing::json_answer(200, "{}"));
    // Anthropic takes its key trimmed; the others as stored.
    const std::string key = c.kind == AiProviderType::Anthropic ? "\t k \n" : "k";
    const auto provider =
        ai_provider_create(config(c.kind, key, c.base_url), testing::peer_endpoints(peer), clock);
    EXPECT_EQ(provider->provider_type(), c.kind);
    EXPECT_TRUE(provider->supports_tools());
    EXPECT_TRUE(provider->test_connection().success) << c.path;
    // One peer serves all rows and keeps its earlier requests, so this row's request is the last
    // one.
    const auto request = peer.requests().back();
    EXPECT_EQ(request.path, c.path);
    EXPECT_EQ(testing::header_of(request, c.header), c.value) << c.path;
  }
}

TEST(ProviderFactory, CustomHeadersKeepOnlyValidPairs) {
  HttpPeer peer;
  AiProviderConfig custom = config(AiProviderType::Custom, "k", peer.base_url());
  // A space is not allowed in a header name, and a line feed would end the header early.
  custom.custom_headers = {{"X-Good", "yes"}, {"X Bad", "space in name"}, {"X-Broken", "line\nfeed"}};
  peer.script("/models", testing::json_answer(200, "{}"));
  ai_provider_create(custom, testing::peer_endpoints(peer), std::make_shared<testing::ManualClock>())
      ->test_connection();
  const auto request = peer.requests().at(0);
  EXPECT_EQ(testing::header_of(request, "X-Good"), "yes");
  EXPECT_EQ(testing::header_of(request, "X-Broken"), "<absent>");
  // Searches for a part of the name, so a repaired form such as "X-Bad" would fail too.
  for (const auto& header : request.headers) EXPECT_EQ(header.first.find("Bad"), std::string::npos);
}

}  // namespace
}  // namespace quillmere
