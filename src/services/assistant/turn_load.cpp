/*
 * Reads a conversation and its messages for a turn, holding the storage lock just for the query
 * itself. Both functions copy the rows out in an inner block, then check or complete the copies
 * once the lock is released.
 */
#include "services/assistant/turn_load.h"

#include "providers/database/runtime/clock.h"
#include "repositories/assistant/conversation_store.h"
#include "repositories/sqlite/storage.h"
#include "services/assistant/chat_errors.h"
#include "services/assistant/chat_history.h"

namespace quillmere {
namespace {

// A side that is not set never conflicts: stored "a" against requested "b" differs, stored "a"
// against none does not.
bool both_differ(const std::optional<std::string>& stored, const std::optional<std::string>& requested) {
  return stored && requested && *stored != *requested;
}

}  // namespace

void check_turn_conversation(Storage& storage, const ChatRequest& request) {
  if (!request.conversation_id) return;
  std::optional<Conversation> stored;
  {
    const Storage::Lock db = storage.lock();
    stored = get_conversation(db, *request.conversation_id);
  }
  if (!stored) throw conversation_not_found_error(*request.conversation_id);
  // The connection is compared first, so a request that differs in both gets the connection error.
  if (both_differ(stored->connection_id, request.connection_id)) {
    throw conversation_connection_scope_error(*stored->id, *stored->connection_id, *request.connection_id);
  }
  if (both_differ(stored->database, request.database)) {
    throw conversation_database_scope_error(*stored->id, *stored->database, *request.database);
  }
}

std::vector<ConversationMessage> load_turn_history(Storage& storage, const Clock& clock,
                                                   const std::string& conversation_id) {
  std::vector<ConversationMessage> stored;
  {
    const Storage::Lock db = storage.lock();
    stored = list_messages_by_conversation(db, conversation_id);
  }
  // The added results exist in the returned list; this function writes nothing back.
  return synthesize_orphan_results(stored, clock.now());
}

}  // namespace quillmere
