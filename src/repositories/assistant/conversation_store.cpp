/*
 * Stores conversations and messages as SQLite rows and turns them back into domain records. Reads
 * run in two stages: inside with_sqlite_errors the rows are copied into plain structs by column
 * position, then, outside it, they are mapped to domain types, where a bad stored value raises its
 * own error. Writes go the other way, using the text functions that the readers match against.
 * Every function works under the caller's lock, and only the delete opens a transaction.
 */
#include "repositories/assistant/conversation_store.h"

#include <fmt/format.h>

#include "repositories/assistant/content_blocks_json.h"
#include "repositories/connections/catalogue_columns.h"
#include "repositories/history/history_insert.h"
#include "repositories/sqlite/transaction.h"
#include "support/error/app_error.h"
#include "support/json/json_read_error.h"

namespace quillmere {

namespace {

// A macro rather than a constant, so that each query can append its WHERE and ORDER BY by literal
// concatenation. The column order is a contract with read_conversation_row, which reads id at 0
// through updated_at at 7.
#define QM_CONVERSATION_COLUMNS                                                                   \
  "SELECT id, provider_type, model, title, connection_id, database, created_at, updated_at FROM " \
  "ai_conversations"

// Rows are read whole before any is mapped, so that a column read failure anywhere is reported
// before a mapping failure.
struct ConversationRow {
  std::string id;
  std::string provider_type;
  std::string model;
  std::string title;
  // NULL is kept apart from a value: list_conversations shows a conversation without a connection
  // under every connection filter.
  std::optional<std::string> connection_id;
  std::optional<std::string> database;
  UtcDateTime created_at;
  UtcDateTime updated_at;
};

// The fields follow the SELECT in list_messages_by_conversation, as read_message_row fills them by
// position. Role and blocks stay raw text here, and message_from_row checks them later.
struct MessageRow {
  std::string id;
  std::string conversation_id;
  std::string role;
  std::string content;
  std::optional<std::string> content_blocks;
  UtcDateTime created_at;
};

ConversationRow read_conversation_row(const Statement& row) {
  return {row.text(0),
          row.text(1),
          row.text(2),
          row.text(3),
          row.optional_text(4),
          row.optional_text(5),
          read_datetime_column(row, 6),
          read_datetime_column(row, 7)};
}

// Takes the row by value so that its strings can be moved out. A provider type text that matches
// no known type throws here, after the statement is finished.
Conversation conversation_from_row(ConversationRow row) {
  return {std::make_shared<const std::string>(std::move(row.id)),
          ai_provider_type_from_str(row.provider_type),
          std::move(row.model),
          std::move(row.title),
          std::move(row.connection_id),
          std::move(row.database),
          row.created_at,
          row.updated_at};
}

MessageRow read_message_row(const Statement& row) {
  return {row.text(0), row.text(1),          row.text(2),
          row.text(3), row.optional_text(4), read_datetime_column(row, 5)};
}

// Compares with message_role_text, which insert_message also writes with, so both directions agree
// by construction. A role missing from this list could still be stored, but its messages would
// then fail to load.
MessageRole role_from_text(const std::string& text) {
  for (const MessageRole role : {MessageRole::User, MessageRole::Assistant, MessageRole::System}) {
    if (message_role_text(role) == text) return role;
  }
  throw AppError(AppErrorKind::RES_007, fmt::format("Unknown role: {}", text));
}

ConversationMessage message_from_row(MessageRow row) {
  ConversationMessage message;
  message.role = role_from_text(row.role);
  // NULL leaves blocks unset, which is how insert_message stores a message that has none.
  if (row.content_blocks) {
    try {
      message.blocks = read_content_blocks_json(*row.content_blocks);
    } catch (const JsonReadError& e) {
      // Translated on the spot because mapping runs outside with_sqlite_errors, which catches only
      // SqliteError.
      throw AppError(AppErrorKind::RES_007, fmt::format("Failed to parse content_blocks JSON: {}", e.what()));
    }
  }
  message.content = std::move(row.content);
  message.conversation_id = std::make_shared<const std::string>(std::move(row.conversation_id));
  message.id = std::move(row.id);
  message.created_at = row.created_at;
  return message;
}

}  // namespace

std::string conversation_time_text(UtcDateTime instant) { return history_time_text(instant); }

std::vector<Conversation> list_conversations(const Storage::Lock& db,
                                             const std::optional<std::string>& connection_id,
                                             const std::optional<std::string>& database) {
  const char* sql = QM_CONVERSATION_COLUMNS " ORDER BY updated_at DESC";
  // With connection c1 and database sales, a c1 row whose database is NULL is listed, as is a
  // sales row without a connection, but a c1 row for another database is not. The parentheses keep
  // each OR inside its own half of the AND.
  if (connection_id && database) {
    sql = QM_CONVERSATION_COLUMNS
        " WHERE (connection_id = ?1 OR connection_id IS NULL) AND (database = ?2 OR database IS NULL)"
        " ORDER BY updated_at DESC";
  } else if (connection_id) {
    sql =
        QM_CONVERSATION_COLUMNS " WHERE connection_id = ?1 OR connection_id IS NULL ORDER BY updated_at DESC";
  }
  std::vector<ConversationRow> rows = with_sqlite_errors([&] {
    Statement statement = db.prepare(sql);
    // These conditions mirror the choice of SQL above: ?1 exists only with a connection id and ?2
    // only with both. SQLite rejects a bind to a parameter that the statement lacks, so change the
    // two together.
    if (connection_id) statement.bind(1, *connection_id);
    if (connection_id && database) statement.bind(2, *database);
    std::vector<ConversationRow> read;
    while (statement.step()) read.push_back(read_conversation_row(statement));
    return read;
  });
  std::vector<Conversation> out;
  out.reserve(rows.size());
  // One row that cannot be mapped throws from here and no partial list is returned.
  for (auto& row : rows) out.push_back(conversation_from_row(std::move(row)));
  return out;
}

std::optional<Conversation> get_conversation(const Storage::Lock& db, const std::string& id) {
  // The return type is spelled out because the lambda returns both nullopt and a row, from which
  // no single type can be deduced.
  std::optional<ConversationRow> row = with_sqlite_errors([&]() -> std::optional<ConversationRow> {
    Statement statement = db.prepare(QM_CONVERSATION_COLUMNS " WHERE id = ?1");
    statement.bind(1, id);
    if (!statement.step()) return std::nullopt;
    return read_conversation_row(statement);
  });
  // An unknown id is an empty result, not an error; only a row that exists but cannot be read or
  // mapped throws.
  if (!row) return std::nullopt;
  return conversation_from_row(std::move(*row));
}

// The id pointer must be set, as it is dereferenced for the bind. A missing connection or database
// is stored as NULL.
void create_conversation(const Storage::Lock& db, const Conversation& c) {
  with_sqlite_errors([&] {
    db.prepare(
          "INSERT INTO ai_conversations (id, provider_type, model, title, connection_id, database, "
          "created_at, "
          "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)")
        .bind(1, *c.id)
        .bind(2, ai_provider_type_as_str(c.provider_type))
        .bind(3, c.model)
        .bind(4, c.title)
        .bind_optional(5, c.connection_id)
        .bind_optional(6, c.database)
        .bind(7, conversation_time_text(c.created_at))
        .bind(8, conversation_time_text(c.updated_at))
        .run();
  });
}

// SQLite's clock writes whole seconds without an offset, such as "2026-05-01 12:30:00", so the
// column holds two text forms and its reader has to accept both.
void touch_conversation(const Storage::Lock& db, const std::string& id) {
  with_sqlite_errors([&] {
    db.prepare("UPDATE ai_conversations SET updated_at = datetime('now') WHERE id = ?1").bind(1, id).run();
  });
}

// Renaming also counts as activity: the new updated_at moves the conversation up in
// list_conversations.
void set_conversation_title(const Storage::Lock& db, const std::string& id, const std::string& title) {
  with_sqlite_errors([&] {
    db.prepare("UPDATE ai_conversations SET title = ?2, updated_at = datetime('now') WHERE id = ?1")
        .bind(1, id)
        .bind(2, title)
        .run();
  });
}

// Leaves the conversation's own updated_at alone; touch_conversation is the call that advances it.
// The conversation_id pointer must be set.
void insert_message(const Storage::Lock& db, const ConversationMessage& m) {
  // Stays empty for a message without blocks, so that the column becomes NULL instead of some JSON
  // text.
  std::optional<std::string> blocks;
  if (m.blocks) blocks = write_content_blocks_json(*m.blocks);
  with_sqlite_errors([&] {
    db.prepare(
          "INSERT INTO ai_messages (id, conversation_id, role, content, content_blocks, created_at) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
        .bind(1, m.id)
        .bind(2, *m.conversation_id)
        .bind(3, message_role_text(m.role))
        .bind(4, m.content)
        .bind_optional(5, blocks)
        .bind(6, conversation_time_text(m.created_at))
        .run();
  });
}

void delete_conversation(const Storage::Lock& db, const std::string& id) {
  // Begin and commit stay outside with_sqlite_errors, so their failures keep their own error
  // codes. When the delete throws, commit is not reached.
  Transaction tx(db, TransactionMode::Immediate);
  with_sqlite_errors([&] { db.prepare("DELETE FROM ai_conversations WHERE id = ?1").bind(1, id).run(); });
  tx.commit();
}

std::vector<ConversationMessage> list_messages_by_conversation(const Storage::Lock& db,
                                                               const std::string& conversation_id) {
  std::vector<MessageRow> rows = with_sqlite_errors([&] {
    Statement statement = db.prepare(
        "SELECT id, conversation_id, role, content, content_blocks, created_at FROM ai_messages "
        "WHERE conversation_id = ?1 ORDER BY created_at ASC");
    statement.bind(1, conversation_id);
    std::vector<MessageRow> read;
    while (statement.step()) read.push_back(read_message_row(statement));
    return read;
  });
  std::vector<ConversationMessage> out;
  out.reserve(rows.size());
  // Roles and block JSON are checked only now, with all rows already read, and the first bad one
  // fails the whole list.
  for (auto& row : rows) out.push_back(message_from_row(std::move(row)));
  return out;
}

}  // namespace quillmere
