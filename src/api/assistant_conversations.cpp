/*
 * Lists and deletes the assistant's conversations, lists their messages and cancels chat streams.
 * Each handler reads its arguments, calls the assistant service and turns the returned records
 * into JSON with conversation_value or message_value. An argument that cannot be read throws
 * before the service is called, so a malformed delete changes nothing.
 */
#include "api/assistant_conversations.h"

#include <nlohmann/json.hpp>

#include "api/command.h"
#include "repositories/assistant/content_blocks_json.h"
#include "services/assistant/assistant_service.h"
#include "services/services.h"

namespace quillmere::api {

namespace {

using services::Services;

Json conversation_value(const Conversation& c) {
  Json out = Json::object();
  // Dereferenced without a test, so the conversation passed in must already have an id; the same
  // holds for conversation_id in message_value.
  out["id"] = *c.id;
  out["provider_type"] = ai_provider_type_as_str(c.provider_type);
  out["model"] = c.model;
  out["title"] = c.title;
  // An unset connection or database leaves its key out; a message's blocks are null instead.
  if (c.connection_id) out["connection_id"] = *c.connection_id;
  if (c.database) out["database"] = *c.database;
  out["created_at"] = utc_datetime_to_rfc3339_z(c.created_at);
  out["updated_at"] = utc_datetime_to_rfc3339_z(c.updated_at);
  return out;
}

Json message_value(const ConversationMessage& m) {
  Json out = Json::object();
  out["id"] = m.id;
  out["conversation_id"] = *m.conversation_id;
  out["role"] = message_role_text(m.role);
  out["content"] = m.content;
  // Null marks a message without a block list; a list that is present but empty still goes through
  // content_blocks_value.
  out["blocks"] = m.blocks ? content_blocks_value(*m.blocks) : Json(nullptr);
  out["created_at"] = utc_datetime_to_rfc3339_z(m.created_at);
  return out;
}

}  // namespace

void register_assistant_conversation_commands(CommandTable& table) {
  add_async(table, "assistant_conversations_list", [](const CommandArgs& args, Services& s) {
    const auto connection_id = args.optional<std::string>("connectionId");
    const auto database = args.optional<std::string>("database");
    Json out = Json::array();
    for (const auto& c : s.assistant->list_conversations(connection_id, database))
      out.push_back(conversation_value(c));
    return out;
  });
  add_async(table, "assistant_conversations_messages_list", [](const CommandArgs& args, Services& s) {
    Json out = Json::array();
    // The range expression is evaluated once, so the argument is read and the service asked a
    // single time.
    for (const auto& m : s.assistant->list_messages(args.required<std::string>("conversationId"))) {
      out.push_back(message_value(m));
    }
    return out;
  });
  add_async(table, "assistant_conversations_delete", [](const CommandArgs& args, Services& s) {
    s.assistant->delete_conversation(args.required<std::string>("conversationId"));
    return Json(nullptr);
  });
  add_async(table, "assistant_streams_cancel", [](const CommandArgs& args, Services& s) {
    // Answers with cancel's own result, where the delete above answers null.
    return Json(s.assistant->streams().cancel(args.required<std::string>("streamId")));
  });
}

}  // namespace quillmere::api
