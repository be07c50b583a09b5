/*
 * Connects the assistant service to the chat turn and the schema service. A turn receives the
 * shared services together with a callback to client_for, which finds the stored configuration,
 * unseals it and supplies the AI client. Copilot clients come from a cache shared by turns and
 * guarded by clients_mutex_.
 */
#include "domain/database/database_schema.h"
#include "services/assistant/assistant_service.h"
#include "services/assistant/chat_errors.h"
#include "services/assistant/chat_turn.h"
#include "services/schema/schema_service.h"

namespace quillmere {

std::shared_ptr<AiProvider> AssistantService::client_for(const ChatRequest& request) {
  // A request that names an unknown id fails; it does not fall back to the provider type.
  const std::optional<AiProviderConfig> config = request.provider_config_id
                                                     ? ai_config_get_by_id(*request.provider_config_id)
                                                     : ai_config_get_by_provider_type(request.provider_type);
  if (!config) throw no_provider_config_error(ai_provider_type_as_str(request.provider_type));
  // A Copilot client holds the session token it exchanged: one client per configuration, kept
  // across turns until the configuration changes, lets the token serve until its margin.
  if (config->provider_type != AiProviderType::GithubCopilot) {
    return create_provider(decrypt_provider_config(*config));
  }
  // Held through creation as well, so two turns starting together cannot each make a client for
  // one configuration. A save that changes updated_at makes the comparison fail and the entry is
  // replaced; a turn still using the old client keeps it alive through its shared_ptr.
  std::lock_guard lock(clients_mutex_);
  const auto it = clients_.find(config->id);
  if (it != clients_.end() && it->second.updated_at == config->updated_at) return it->second.client;
  auto client = create_provider(decrypt_provider_config(*config));
  clients_.insert_or_assign(config->id, CachedClient{config->updated_at, client});
  return client;
}

// The services are filled in by position, so their order must follow the fields of
// ChatTurnServices. The callback captures this and must not outlive the service.
AssistantChatResponse AssistantService::chat_stream(const ChatRequest& request) {
  const ChatTurnServices services{storage_, database_,
                                  schemas_, &streams_,
                                  clock_,   [this](const ChatRequest& r) { return client_for(r); },
                                  tracker_};
  return run_chat_turn(services, request);
}

SchemaContext AssistantService::get_schema_context(const std::string& connection_id,
                                                   const std::string& database_name,
                                                   const std::vector<std::string>& table_names) {
  return schema_context_from(schemas_->get_for_database(connection_id, database_name), database_name,
                             table_names);
}

}  // namespace quillmere
