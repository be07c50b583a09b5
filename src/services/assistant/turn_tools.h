#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "domain/ai/ai_provider.h"
#include "domain/database/database_type.h"
#include "services/assistant/chat_turn.h"
#include "services/assistant/turn_answer.h"

namespace quillmere {

class CancelToken;
class ConnectionPool;
class TurnEvents;

// The tools a turn offers: the connection's kind and the definitions the provider is sent.
struct TurnTools {
  DatabaseType kind;
  std::vector<ToolDefinition> definitions;
};

// Set when the request names a connection and the client supports tools; throws for a
// connection of a kind the tools do not know. The connection's kind is read under its provider
// lock: a turn cancelled while it waits there (behind the user's own statement) offers no tools,
// and its call then ends as cancelled.
std::optional<TurnTools> offered_turn_tools(ConnectionPool& pool, const ChatRequest& request,
                                            const AiProvider& client, const CancelToken& token);

// The tool loop over the connection's tools. Their statements run in the turn's scope
// (turn_tool_scope) and stop on the server when `token` fires.
TurnAnswer answer_with_tools(const ChatTurnServices& services, const ChatRequest& request,
                             const TurnTools& tools, std::shared_ptr<AiProvider> client,
                             std::vector<ChatMessage> messages, const CancelToken& token,
                             const TurnEvents& events);

}  // namespace quillmere
