/*
 * Reads, refreshes and clears cached schemas through the schema service. Reading and refreshing
 * answer with ready-made text followed by a step that gives back free memory, while clearing
 * answers null.
 */
#include "api/schema.h"

#include <nlohmann/json.hpp>

#include "api/command.h"
#include "domain/database/database_schema_json.h"
#include "services/schema/schema_service.h"
#include "services/services.h"
#include "support/runtime/free_memory.h"

namespace quillmere::api {

void register_schema_commands(CommandTable& table) {
  add_async(table, "schemas_get", [](const CommandArgs& args, services::Services& services) {
    // Read before the call so that the connection id is checked ahead of the database, whatever
    // order the call evaluates its arguments in.
    const auto connection_id = args.required<std::string>("connectionId");
    // The schema is already written as JSON text, so no Json tree is built in this handler.
    return host::Reply::text(write_database_schema_json(services.schemas->get_for_database(
                                 connection_id, args.required<std::string>("database"))))
        .then(give_back_free_memory);
  });
  add_async(table, "schemas_refresh", [](const CommandArgs& args, services::Services& services) {
    const auto connection_id = args.required<std::string>("connectionId");
    return host::Reply::text(write_database_schema_json(services.schemas->refresh_for_database(
                                 connection_id, args.required<std::string>("database"))))
        .then(give_back_free_memory);
  });
  add_async(table, "schemas_clear_cache", [](const CommandArgs& args, services::Services& services) {
    // Both keys are optional, so a request may name either, both or neither.
    const auto connection_id = args.optional<std::string>("connectionId");
    services.schemas->clear_cache(connection_id, args.optional<std::string>("database"));
    return Json(nullptr);
  });
}

}  // namespace quillmere::api
