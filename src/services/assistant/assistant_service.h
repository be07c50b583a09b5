#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "domain/ai/ai_provider.h"
#include "domain/ai/ai_provider_config.h"
#include "domain/assistant/conversation.h"
#include "providers/ai/ai_endpoints.h"
#include "providers/ai/copilot/device_flow.h"
#include "services/assistant/stream_registry.h"
#include "support/time/utc_datetime.h"

namespace quillmere {

class Clock;
class DatabaseService;
class QueryTracker;
class SchemaService;
class SecretCipher;
class Storage;
struct AssistantChatResponse;
struct ChatRequest;
struct SchemaContext;

// The configuration form the front end sends; only the kind is required.
struct AiProviderConfigFormData {
  std::optional<std::string> id;
  AiProviderType provider_type = AiProviderType::OpenAi;
  std::optional<std::string> display_name;
  std::optional<std::string> api_key;
  std::optional<std::string> base_url;
  std::optional<std::string> default_model;
  std::optional<std::map<std::string, std::string>> custom_headers;
  std::optional<std::vector<std::string>> models;
};

// Custom header values are credentials as often as not: they are sealed at rest like the key and
// shown as this mask; a form that sends the mask back means "the stored value".
inline constexpr std::string_view kMaskedHeaderValue = "***";

// The assistant: its AI provider configurations (table ai_provider_configs), the model listing,
// the connection test and the Copilot sign-in, the stored conversations, the chat turns with the
// connection's tools and the schema context. Keys and custom header values are sealed with the
// cipher when there is one. Thread-safe: the application database lock is held only around the
// statements, never while a service is asked. Operations throw AppError.
class AssistantService {
 public:
  AssistantService(std::shared_ptr<Storage> storage, std::shared_ptr<const SecretCipher> cipher,
                   AiEndpoints endpoints, std::shared_ptr<const Clock> clock, Sleeper sleeper,
                   std::shared_ptr<SchemaService> schemas, std::shared_ptr<DatabaseService> database,
                   std::shared_ptr<QueryTracker> tracker);

  // Creates or updates (one row per kind but custom), then tests once when not connected. The
  // output record.
  AiProviderConfig upsert_provider_config(const AiProviderConfigFormData& form);
  // Output records, oldest first.
  std::vector<AiProviderConfig> list_provider_configs();
  void delete_provider_config(const std::string& id);
  std::vector<std::string> list_provider_models(AiProviderType kind,
                                                const std::optional<std::string>& config_id);
  ProviderTestResult test_provider_connection(const AiProviderConfigFormData& form);
  DeviceCode start_copilot_device_flow();
  std::string poll_copilot_authorization(const std::string& device_code, std::uint64_t interval_secs);

  // The stored conversations (newest first) and messages (oldest first); see conversation_store.h.
  std::vector<Conversation> list_conversations(const std::optional<std::string>& connection_id,
                                               const std::optional<std::string>& database);
  std::vector<ConversationMessage> list_messages(const std::string& conversation_id);
  // The conversation and its messages; an unknown id succeeds.
  void delete_conversation(const std::string& conversation_id);
  // The running chat turns; cancel answers whether one has the id.
  StreamRegistry& streams() { return streams_; }
  // One chat turn (chat_turn.h), with the configuration the request names or the first one of its
  // provider type.
  AssistantChatResponse chat_stream(const ChatRequest& request);
  // The cached schema of the database (schema service), its tables kept as schema_context_from
  // says. Throws the schema service's AppError unchanged.
  SchemaContext get_schema_context(const std::string& connection_id, const std::string& database_name,
                                   const std::vector<std::string>& table_names);

  // Stored configurations, sealed.
  std::optional<AiProviderConfig> ai_config_get_by_id(const std::string& id);
  std::optional<AiProviderConfig> ai_config_get_by_provider_type(AiProviderType kind);
  // The key and the header values unsealed; the cipher's error when one cannot be.
  AiProviderConfig decrypt_provider_config(AiProviderConfig config) const;
  // No key (a fingerprint of its last four characters instead), header values masked.
  AiProviderConfig config_output(AiProviderConfig config) const;
  // A client for an unsealed configuration.
  std::shared_ptr<AiProvider> create_provider(const AiProviderConfig& unsealed) const;
  // The client a chat turn of `request` uses: AI_001 when the request names no stored
  // configuration. A Copilot client is kept per configuration across turns (its session token
  // with it) until the configuration changes; other clients are made afresh.
  std::shared_ptr<AiProvider> client_for(const ChatRequest& request);

 private:
  std::string seal(const std::string& plain) const;
  std::string unseal(const std::string& sealed) const;
  std::optional<AiProviderConfig> saved_for(const AiProviderConfigFormData& form);
  DeviceFlowSettings device_flow() const;

  std::shared_ptr<Storage> storage_;
  std::shared_ptr<const SecretCipher> cipher_;  // none: secrets are stored as typed
  AiEndpoints endpoints_;
  std::shared_ptr<const Clock> clock_;
  Sleeper sleeper_;
  // Clients kept across turns (see client_for), by configuration id. Guarded by clients_mutex_.
  struct CachedClient {
    UtcDateTime updated_at;  // of the configuration the client was made from
    std::shared_ptr<AiProvider> client;
  };
  std::mutex clients_mutex_;
  std::map<std::string, CachedClient> clients_;
  // When each device code this process started expires (the service's expires_in): its poll ends
  // then. Guarded by device_codes_mutex_.
  std::mutex device_codes_mutex_;
  std::map<std::string, UtcDateTime> device_code_expiry_;
  std::shared_ptr<SchemaService> schemas_;
  std::shared_ptr<DatabaseService> database_;
  std::shared_ptr<QueryTracker> tracker_;
  StreamRegistry streams_;
};

}  // namespace quillmere
