#pragma once

#include <functional>
#include <memory>

#include "domain/ai/ai_provider.h"
#include "services/assistant/chat_records.h"

namespace quillmere {

class Clock;
class DatabaseService;
class QueryTracker;
class SchemaService;
class Storage;
class StreamRegistry;

// What one chat turn works with. `client_for` finds the request's provider configuration and
// builds its client (AI_001 when there is none).
struct ChatTurnServices {
  std::shared_ptr<Storage> storage;
  std::shared_ptr<DatabaseService> database;  // the pool (events, the connection's kind) and the tools
  std::shared_ptr<SchemaService> schemas;     // the tools' schema reads
  StreamRegistry* streams = nullptr;
  std::shared_ptr<const Clock> clock;
  std::function<std::shared_ptr<AiProvider>(const ChatRequest&)> client_for;
  // Where the tools' statements register, so that the turn's cancel (or a disconnect's) stops
  // them on the server; none: only a cancel before a statement starts stops it.
  std::shared_ptr<QueryTracker> tracker;
};

// Runs one turn: registers the stream, stores the user's message, asks the model (with the
// connection's tools when the request names a connection and the client supports them) while
// the events go to "assistant://stream/" + stream id, stores the answer and emits done. A cancel
// through the registry ends the turn as a success with stop reason "cancelled". Blocks; throws
// the turn's AppError (announced first by an error event when the model call or the tool loop
// failed). What was committed before a failure stays.
AssistantChatResponse run_chat_turn(const ChatTurnServices& services, const ChatRequest& request);

}  // namespace quillmere
