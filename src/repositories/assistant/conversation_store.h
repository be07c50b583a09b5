#pragma once

#include <optional>
#include <string>
#include <vector>

#include "domain/assistant/conversation.h"
#include "repositories/sqlite/storage.h"

namespace quillmere {

// The assistant's conversations and messages (tables ai_conversations and ai_messages), on a
// connection the caller has locked, so that a chat turn can put several of them in one
// transaction. Throws AppError: SYS_004 for SQLite failures (a row that cannot be read fails the
// whole list), RES_007 for a stored value that maps to no record ("Unknown provider type: {}",
// "Unknown role: {}", "Failed to parse content_blocks JSON: {}").

// Newest updated_at first. Without a connection id every conversation (the database ignored); with
// one, those of that connection or of none; with a database too, also only those of that database
// or of none.
std::vector<Conversation> list_conversations(const Storage::Lock& db,
                                             const std::optional<std::string>& connection_id,
                                             const std::optional<std::string>& database);
std::optional<Conversation> get_conversation(const Storage::Lock& db, const std::string& id);
// These four open no transaction: the caller's brackets them.
void create_conversation(const Storage::Lock& db, const Conversation& conversation);
// updated_at becomes SQLite's datetime('now'); an unknown id changes nothing.
void touch_conversation(const Storage::Lock& db, const std::string& id);
void set_conversation_title(const Storage::Lock& db, const std::string& id, const std::string& title);
void insert_message(const Storage::Lock& db, const ConversationMessage& message);
// In a transaction of its own; the messages go with it (ON DELETE CASCADE). An unknown id succeeds.
// TX_002 / TX_003 when the transaction cannot begin or commit.
void delete_conversation(const Storage::Lock& db, const std::string& id);
// Oldest first; none for an id without messages.
std::vector<ConversationMessage> list_messages_by_conversation(const Storage::Lock& db,
                                                               const std::string& conversation_id);

// The text the store writes for a date-time: "2026-05-01 12:30:00.250+00:00".
std::string conversation_time_text(UtcDateTime instant);

}  // namespace quillmere
