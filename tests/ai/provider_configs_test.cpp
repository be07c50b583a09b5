#include <gtest/gtest.h>

#include <thread>

#include "ai/ai_test_support.h"
#include "peers/ai_stream_peer.h"
#include "repositories/sqlite/storage.h"
#include "services/assistant/assistant_service.h"
#include "services/crypto/aes_gcm_credential_cipher.h"
#include "support/expect_app_error.h"
#include "support/manual_clock.h"

namespace quillmere {
namespace {

using testing::HttpPeer;

Key32 test_key() {
  Key32 key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(7 * i + 1);
  return key;
}

AiProviderConfigFormData form(AiProviderType kind, std::string key = "") {
  AiProviderConfigFormData f;
  f.provider_type = kind;
  if (!key.empty()) f.api_key = std::move(key);
  return f;
}

struct Fixture {
  HttpPeer peer;
  std::shared_ptr<Storage> storage = Storage::open(":memory:");
  std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>();
  AssistantService service{storage,
                           std::make_shared<AesGcmCredentialCipher>(test_key()),
                           testing::peer_endpoints(peer),
                           clock,
                           [](std::chrono::seconds, const CancelToken&) {},
                           nullptr,
                           nullptr,
                           nullptr};

  // The raw column values of every row, in insertion order.
  std::vector<std::vector<std::string>> rows(const std::string& columns) {
    auto db = storage->lock();
    Statement stmt = db.prepare("SELECT " + columns + " FROM ai_provider_configs ORDER BY rowid");
    std::vector<std::vector<std::string>> out;
    const int n = static_cast<int>(std::count(columns.begin(), columns.end(), ',')) + 1;
    while (stmt.step()) {
      std::vector<std::string> row;
      for (int i = 0; i < n; ++i) row.push_back(stmt.is_null(i) ? "NULL" : stmt.text(i));
      out.push_back(row);
    }
    return out;
  }
};

TEST(ProviderConfigs, OneRowPerKindButCustom) {
  Fixture f;
  f.peer.script("/openai/v1/models", testing::json_answer(401, "no"));
  const auto first = f.service.upsert_provider_config(form(AiProviderType::OpenAi, "sk-one"));
  const auto second = f.service.upsert_provider_config(form(AiProviderType::OpenAi, "sk-two"));
  EXPECT_EQ(first.id, second.id);
  f.service.upsert_provider_config(form(AiProviderType::Custom));
  f.service.upsert_provider_config(form(AiProviderType::Custom));
  EXPECT_EQ(f.rows("provider_type").size(), 3u);
}

TEST(ProviderConfigs, ConcurrentSavesOfOneKindLeaveOneRow) {
  Fixture f;
  std::vector<std::thread> savers;
  for (int i = 0; i < 8; ++i) {
    savers.emplace_back([&] { f.service.upsert_provider_config(form(AiProviderType::Ollama)); });
  }
  for (auto& t : savers) t.join();
  EXPECT_EQ(f.rows("id").size(), 1u);
}

TEST(ProviderConfigs, KeysAreSealedAndNeverListed) {
  Fixture f;
  f.peer.script("/anthropic/v1/messages", testing::json_answer(200, "{}"));
  const auto saved =
      f.service.upsert_provider_config(form(AiProviderType::Anthropic, "  sk-ant-api03-abcd1234\n"));
  EXPECT_TRUE(saved.is_connected);
  EXPECT_EQ(saved.api_key, "");
  EXPECT_EQ(saved.api_key_fingerprint, "1234");
  const auto stored = f.rows("api_key, CAST(is_connected AS TEXT)");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0][0].rfind("enc:v2:", 0), 0u);
  EXPECT_EQ(stored[0][1], "1");
  // The test went out with the trimmed, unsealed key.
  EXPECT_EQ(testing::header_of(f.peer.requests().at(0), "x-api-key"), "sk-ant-api03-abcd1234");

  const auto listed = f.service.list_provider_configs();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].api_key, "");
  EXPECT_EQ(listed[0].api_key_fingerprint, "1234");
}

TEST(ProviderConfigs, CustomHeaderValuesAreSealedAndMasked) {
  Fixture f;
  f.peer.script("/proxy/models", testing::json_answer(200, R"({"data":[{"id":"m1"}]})"));
  AiProviderConfigFormData custom = form(AiProviderType::Custom, "key-1");
  custom.base_url = f.peer.base_url() + "/proxy";
  custom.custom_headers =
      std::map<std::string, std::string>{{"X-Team-Token", "secret-value"}, {"Bad Name", "x"}};
  const auto saved = f.service.upsert_provider_config(custom);
  EXPECT_EQ(saved.custom_headers.at("X-Team-Token"), "***");
  EXPECT_EQ(f.rows("custom_headers")[0][0].find("secret-value"), std::string::npos);

  // The mask sent back means the stored value, for a save as for a test.
  custom.id = saved.id;
  custom.api_key.reset();
  custom.custom_headers = std::map<std::string, std::string>{{"X-Team-Token", "***"}};
  f.service.upsert_provider_config(custom);
  EXPECT_TRUE(f.service.test_provider_connection(custom).success);
  EXPECT_EQ(f.service.list_provider_models(AiProviderType::Custom, saved.id), std::vector<std::string>{"m1"});
  for (const auto& request : f.peer.requests()) {
    EXPECT_EQ(testing::header_of(request, "X-Team-Token"), "secret-value");
    EXPECT_EQ(testing::header_of(request, "Bad Name"), "<absent>");
    EXPECT_EQ(testing::header_of(request, "Authorization"), "Bearer key-1");
  }
}

TEST(ProviderConfigs, FixedEndpointKindsIgnoreTheStoredBaseUrl) {
  Fixture f;
  f.peer.script("/openrouter/api/v1/models", testing::json_answer(200, R"({"data":[{"id":"r1"}]})"));
  AiProviderConfigFormData router = form(AiProviderType::OpenRouter, "sk-or-1");
  router.base_url = "https://elsewhere.invalid/v1";
  f.service.upsert_provider_config(router);
  EXPECT_EQ(f.service.list_provider_models(AiProviderType::OpenRouter, std::nullopt),
            std::vector<std::string>{"r1"});
}

TEST(ProviderConfigs, KeyOfAnotherServiceIsRefused) {
  Fixture f;
  testing::expect_app_error(
      [&] { f.service.upsert_provider_config(form(AiProviderType::OpenAi, "sk-ant-api03-x")); },
      AppErrorKind::AI_011,
      "This key looks like Anthropic (sk-ant-...) but you're configuring openai. Expected format: sk-... "
      "(without ant- "
      "prefix). If you meant to add a Anthropic key, switch to its tab.");
  testing::expect_app_error(
      [&] { f.service.upsert_provider_config(form(AiProviderType::GithubCopilot, "ghp_classic")); },
      AppErrorKind::AI_011,
      "This key looks like a GitHub Personal Access Token (ghp_... / github_pat_...) but you're configuring "
      "github_copilot. Expected format: Use 'Sign in with GitHub' — Copilot's API does not accept PATs. If "
      "you meant "
      "to add a a GitHub Personal Access Token key, switch to its tab.");
  EXPECT_TRUE(f.rows("id").empty());
}

TEST(ProviderConfigs, ModelsListWithoutAConfiguration) {
  Fixture f;
  testing::expect_app_error([&] { f.service.list_provider_models(AiProviderType::OpenAi, std::nullopt); },
                            AppErrorKind::AI_001, "No config found for provider: openai");
  testing::expect_app_error(
      [&] { f.service.list_provider_models(AiProviderType::OpenAi, std::string("nope")); },
      AppErrorKind::AI_001, "No config found for provider: openai");
}

TEST(ProviderConfigs, ANewKeyResetsTheConnectedMarkAndAnEmptyOneKeepsIt) {
  Fixture f;
  f.peer.script("/openai/v1/models", testing::json_answer(200, "{}"));
  f.peer.script("/openai/v1/models", testing::json_answer(401, "bad"));
  EXPECT_TRUE(f.service.upsert_provider_config(form(AiProviderType::OpenAi, "sk-good")).is_connected);
  AiProviderConfigFormData rename = form(AiProviderType::OpenAi, "   ");
  rename.display_name = "Mine";
  const auto kept = f.service.upsert_provider_config(rename);
  EXPECT_TRUE(kept.is_connected);
  EXPECT_EQ(kept.display_name, "Mine");
  EXPECT_FALSE(f.service.upsert_provider_config(form(AiProviderType::OpenAi, "sk-other")).is_connected);
}

TEST(ProviderConfigs, TestUsesTheStoredKeyAndMarksOnSuccess) {
  Fixture f;
  f.peer.script("/openai/v1/models", testing::json_answer(401, "bad"));
  f.service.upsert_provider_config(form(AiProviderType::OpenAi, "sk-stored"));
  f.peer.script("/openai/v1/models", testing::json_answer(200, "{}"));
  const ProviderTestResult result = f.service.test_provider_connection(form(AiProviderType::OpenAi));
  EXPECT_TRUE(result.success);
  EXPECT_EQ(testing::header_of(f.peer.requests().back(), "Authorization"), "Bearer sk-stored");
  EXPECT_EQ(f.rows("CAST(is_connected AS TEXT)")[0][0], "1");
}

TEST(ProviderConfigs, UnknownStoredKindFailsTheList) {
  Fixture f;
  {
    auto db = f.storage->lock();
    db.execute_batch(
        "INSERT INTO ai_provider_configs (id, provider_type, custom_headers, created_at, updated_at) "
        "VALUES ('x', 'OpenAI', 'not json', '2026-01-01 00:00:00+00:00', '2026-01-01 00:00:00+00:00')");
  }
  testing::expect_app_error([&] { f.service.list_provider_configs(); }, AppErrorKind::RES_007,
                            "Unknown provider type: OpenAI");
  f.service.delete_provider_config("x");
  f.service.delete_provider_config("unknown");
  EXPECT_TRUE(f.service.list_provider_configs().empty());
}

}  // namespace
}  // namespace quillmere
