/*
 * Passes conversation listing, message listing and deletion on to the conversation store, holding
 * the database lock for the length of each call.
 */
#include "repositories/assistant/conversation_store.h"
#include "services/assistant/assistant_service.h"

namespace quillmere {

std::vector<Conversation> AssistantService::list_conversations(
    const std::optional<std::string>& connection_id, const std::optional<std::string>& database) {
  const Storage::Lock db = storage_->lock();
  // The qualification is needed: the plain name would find this member function instead of the
  // store's.
  return quillmere::list_conversations(db, connection_id, database);
}

std::vector<ConversationMessage> AssistantService::list_messages(const std::string& conversation_id) {
  const Storage::Lock db = storage_->lock();
  return list_messages_by_conversation(db, conversation_id);
}

void AssistantService::delete_conversation(const std::string& conversation_id) {
  const Storage::Lock db = storage_->lock();
  quillmere::delete_conversation(db, conversation_id);
}

}  // namespace quillmere
