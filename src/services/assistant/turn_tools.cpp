#include "services/assistant/turn_tools.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "domain/database/database_type_alias.h"
#include "providers/database/runtime/cancel_token.h"
#include "providers/database/runtime/connection_pool.h"
#include "repositories/connections/connection_repository.h"
#include "repositories/settings/settings_lookup.h"
#include "services/assistant/assistant_debug.h"
#include "services/assistant/chat_errors.h"
#include "services/assistant/loop_runner.h"
#include "services/assistant/provider_streamer.h"
#include "services/assistant/tools/tool_context.h"
#include "services/assistant/tools/tool_registry.h"
#include "services/database/connection_db_type_name.h"
#include "support/sql/unicode_whitespace.h"

namespace quillmere {
namespace {

// The database of the stored connection's configuration, read as stored (its secrets stay
// sealed); none for a missing row, no database or a read failure.
std::optional<std::string> stored_connection_database(Storage& storage, const std::string& connection_id) {
  try {
    const std::optional<Connection> connection = repo_find_connection(storage, connection_id);
    return connection ? connection->config.database : std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> tool_database(Storage& storage, const ChatRequest& request) {
  if (request.database && !trim_unicode_whitespace(*request.database).empty()) return request.database;
  return stored_connection_database(storage, *request.connection_id);
}

std::chrono::milliseconds tool_time_limit(Storage& storage) {
  constexpr std::uint64_t kDefaultSeconds = 30;
  constexpr std::uint64_t kMaxSeconds = 86400;
  std::uint64_t seconds = kDefaultSeconds;
  try {
    if (auto setting = settings_get_value(storage, "assistant.tool_statement_timeout_seconds")) {
      const std::optional<std::uint64_t> value = setting_as_unsigned(setting->value);
      if (value && *value > 0) seconds = std::min(*value, kMaxSeconds);
    }
  } catch (const AppError&) {
    // The application database failed: the default holds.
  }
  return std::chrono::seconds(seconds);
}

DatabaseType connection_kind(ConnectionPool& pool, const std::string& connection_id) {
  const std::string name = connection_db_type_name(pool, connection_id);
  const std::optional<DatabaseType> kind = database_type_from_alias(name);
  if (!kind) throw unknown_connection_kind_error(name);
  return *kind;
}

}  // namespace

std::optional<TurnTools> offered_turn_tools(ConnectionPool& pool, const ChatRequest& request,
                                            const AiProvider& client) {
  if (!request.connection_id || !client.supports_tools()) return std::nullopt;
  const DatabaseType kind = connection_kind(pool, *request.connection_id);
  TurnTools tools{kind, assistant_tool_registry(kind).definitions()};
  if (assistant_debug_enabled()) {
    std::vector<std::string> names;
    for (const ToolDefinition& d : tools.definitions) names.push_back(d.name);
    assistant_debug("tools offered", fmt::format("{}", fmt::join(names, ", ")));
  }
  return tools;
}

TurnAnswer answer_with_tools(const ChatTurnServices& services, const ChatRequest& request,
                             const TurnTools& tools, std::shared_ptr<AiProvider> client,
                             std::vector<ChatMessage> messages, const CancelToken& token,
                             const TurnEvents& events) {
  const std::shared_ptr<const ToolContext> context = tool_context_new(
      *request.connection_id, tool_database(*services.storage, request), tools.kind, services.database,
      services.schemas, ToolRunControl{{std::nullopt, tool_time_limit(*services.storage)}, token});
  const ToolRegistry dispatch = assistant_tool_registry(tools.kind);
  const ProviderStreamer streamer(std::move(client), request.model, request.max_tokens);
  return run_tool_loop(streamer, std::move(messages), tools.definitions, dispatch, *context, token, events);
}

}  // namespace quillmere
