/*
 * Hands a chat request, or a request for the schema context of chosen tables, to the assistant
 * service and answers with its result as JSON.
 */
#include "api/assistant_chat.h"

#include <nlohmann/json.hpp>

#include "api/command.h"
#include "services/assistant/assistant_service.h"
#include "services/assistant/chat_records.h"
#include "services/services.h"

namespace quillmere::api {

using services::Services;

void register_assistant_chat_commands(CommandTable& table) {
  add_async(table, "assistant_chat_send", [](const CommandArgs& args, Services& s) {
    // The reply is built from chat_stream's return value, so it goes out only after that call
    // ends.
    return chat_response_value(s.assistant->chat_stream(args.required<ChatRequest>("request")));
  });
  add_async(table, "assistant_schema_context_get", [](const CommandArgs& args, Services& s) {
    // Read one by one, so that when several are missing the error names the first in this order.
    const auto connection_id = args.required<std::string>("connectionId");
    const auto database_name = args.required<std::string>("databaseName");
    const auto table_names = args.required<std::vector<std::string>>("tableNames");
    return schema_context_value(s.assistant->get_schema_context(connection_id, database_name, table_names));
  });
}

}  // namespace quillmere::api
