/*
 * Decides whether a turn offers tools and, if so, runs the model with them. offered_turn_tools
 * looks up the connection's kind and takes the definitions from that kind's registry;
 * answer_with_tools later builds the registry for the same kind again to dispatch the calls, so
 * what the model is offered and what can be run agree. The cancel token passes through both steps.
 */
#include "services/assistant/turn_tools.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "domain/database/database_type_alias.h"
#include "providers/database/runtime/cancel_token.h"
#include "providers/database/runtime/connection_pool.h"
#include "services/assistant/assistant_debug.h"
#include "services/assistant/chat_errors.h"
#include "services/assistant/loop_runner.h"
#include "services/assistant/provider_streamer.h"
#include "services/assistant/tools/tool_context.h"
#include "services/assistant/tools/tool_registry.h"
#include "services/assistant/turn_tool_scope.h"
#include "services/database/connection_db_type_name.h"
#include "support/error/app_error.h"

namespace quillmere {
namespace {

// Goes from connection id to type name to kind; a name without a known alias throws instead of
// falling back to some default kind.
DatabaseType connection_kind(ConnectionPool& pool, const std::string& connection_id,
                             const CancelToken& token) {
  const std::string name = connection_db_type_name(pool, connection_id, &token);
  const std::optional<DatabaseType> kind = database_type_from_alias(name);
  if (!kind) throw unknown_connection_kind_error(name);
  return *kind;
}

}  // namespace

std::optional<TurnTools> offered_turn_tools(ConnectionPool& pool, const ChatRequest& request,
                                            const AiProvider& client, const CancelToken& token) {
  if (!request.connection_id || !client.supports_tools()) return std::nullopt;
  DatabaseType kind;
  try {
    kind = connection_kind(pool, *request.connection_id, token);
  } catch (const AppError&) {
    // The token is asked, not the error: once it has fired, any AppError from the lookup counts as
    // the cancellation. Otherwise the error goes on to the caller.
    if (token.fired()) return std::nullopt;
    throw;
  }
  TurnTools tools{kind, assistant_tool_registry(kind).definitions()};
  if (assistant_debug_enabled()) {
    // The names are gathered just for the debug line, so the work is skipped when debugging is
    // off.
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
  const ToolStatementScope scope = turn_tool_scope(*services.storage, request);
  // The connection id is read without a check: `tools` must come from offered_turn_tools for this
  // same request, which gives none when the id is missing. The scope goes in twice, its database
  // for the context and the whole of it, with the token, for running statements.
  const std::shared_ptr<const ToolContext> context =
      tool_context_new(*request.connection_id, scope.database, tools.kind, services.database,
                       services.schemas, ToolRunControl{scope, token, nullptr, services.tracker});
  const ToolRegistry dispatch = assistant_tool_registry(tools.kind);
  const ProviderStreamer streamer(std::move(client), request.model, request.max_tokens);
  return run_tool_loop(streamer, std::move(messages), tools.definitions, dispatch, context, token, events);
}

}  // namespace quillmere
