/*
 * Writes a turn in two steps, the question before the model is asked and the answer after it.
 * turn_conversation settles the id once, and both steps must be given that same value: calling it
 * again for a request without an id would yield another random one. For a new conversation the
 * question has to be stored first, because that step creates the row which the answer then touches
 * and titles.
 */
#include "services/assistant/turn_store.h"

#include "providers/database/runtime/clock.h"
#include "repositories/assistant/conversation_store.h"
#include "repositories/sqlite/storage.h"
#include "repositories/sqlite/transaction.h"
#include "services/assistant/chat_history.h"
#include "services/assistant/conversation_title.h"
#include "support/crypto/uuid.h"

namespace quillmere {
namespace {

ConversationMessage new_message(const SharedText& conversation_id, MessageRole role, std::string content,
                                std::optional<std::vector<ContentBlock>> blocks, UtcDateTime now) {
  ConversationMessage message;
  message.id = random_uuid_v4();
  message.conversation_id = conversation_id;
  message.role = role;
  message.content = std::move(content);
  message.blocks = std::move(blocks);
  message.created_at = now;
  return message;
}

}  // namespace

TurnConversation turn_conversation(const ChatRequest& request) {
  // A request with id "c1" gives {"c1", false}; one without gives a fresh UUID and true.
  return {std::make_shared<const std::string>(request.conversation_id ? *request.conversation_id
                                                                      : random_uuid_v4()),
          !request.conversation_id};
}

void store_turn_question(Storage& storage, const Clock& clock, const TurnConversation& conversation,
                         const ChatRequest& request) {
  // Declared before the transaction and so destroyed after it: the transaction ends while the lock
  // is still held. Immediate mode makes SQLite take its write lock at the start, not at the first
  // insert.
  const Storage::Lock db = storage.lock();
  Transaction tx(db, TransactionMode::Immediate);
  // The conversation row goes in ahead of the message that carries its id, and under the same
  // commit.
  if (conversation.created) {
    Conversation c;
    c.id = conversation.id;
    c.provider_type = request.provider_type;
    c.model = request.model;
    c.title = make_conversation_title(request.message);
    c.connection_id = request.connection_id;
    c.database = request.database;
    c.created_at = clock.now();
    c.updated_at = clock.now();
    create_conversation(db, c);
  }
  insert_message(db,
                 new_message(conversation.id, MessageRole::User, request.message, std::nullopt, clock.now()));
  tx.commit();
}

ConversationMessage store_turn_answer(Storage& storage, const Clock& clock,
                                      const TurnConversation& conversation, const ChatRequest& request,
                                      TurnAnswer answer) {
  std::optional<std::vector<ContentBlock>> blocks;
  std::string content = std::move(answer.text);
  if (!answer.blocks.empty()) {
    // The text is taken from the blocks before the next line moves them away, and it replaces
    // answer.text. Without blocks, answer.text stays the content and the message's blocks stay
    // unset.
    content = chat_message_from_blocks("assistant", answer.blocks).content;
    blocks = std::move(answer.blocks);
  }
  // Built before the lock is taken, so the lock covers the database writes alone.
  ConversationMessage message = new_message(conversation.id, MessageRole::Assistant, std::move(content),
                                            std::move(blocks), clock.now());
  const Storage::Lock db = storage.lock();
  Transaction tx(db, TransactionMode::Immediate);
  insert_message(db, message);
  touch_conversation(db, *conversation.id);
  // A continued conversation keeps its title; a new one gets it from the same question text as at
  // creation.
  if (conversation.created)
    set_conversation_title(db, *conversation.id, make_conversation_title(request.message));
  tx.commit();
  return message;
}

}  // namespace quillmere
