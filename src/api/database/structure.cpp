/*
 * Registers the commands that report what a database kind supports, read table structure and DDL,
 * and apply structure changes. The handlers take their arguments by name, call the structure
 * service and convert the result to JSON. Only the table structure read can be cancelled: with a
 * `queryId` it runs through run_cancellable_read, without one it runs directly.
 */
#include "api/database/structure.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "api/command.h"
#include "domain/database/table_structure_json.h"
#include "services/database/cancellable_read.h"
#include "services/database/connection_database_type.h"
#include "services/database/structure/structure_capabilities.h"
#include "services/database/structure/structure_service.h"
#include "services/services.h"

namespace quillmere::api {

namespace {

using services::Services;

Json get_table(const CommandArgs& args, Services& s) {
  const auto connection_id = args.required<std::string>("connectionId");
  const auto database = args.required<std::string>("databaseName");
  const auto table = args.required<std::string>("table");
  const auto query_id = args.optional<std::string>("queryId");
  std::shared_ptr<DatabaseService> service = s.database;
  // Captured by value, with the service as a shared_ptr, so that the read owns all it uses even if
  // it outlasts this call.
  auto read = [service, connection_id, database, table](std::optional<CancelToken> cancelled) {
    return table_structure_to_value(
        get_table_structure(*service, connection_id, database, table, std::move(cancelled)));
  };
  // Without an id there is nothing to cancel by, so the read gets no token and is not tracked.
  if (!query_id) return read(std::nullopt);
  // The text describes the read to the tracker: database "shop" and table "orders" give "STRUCTURE
  // shop.orders".
  return run_cancellable_read(*s.query_tracker, *query_id, connection_id,
                              "STRUCTURE " + database + "." + table, read);
}

}  // namespace

void register_structure_commands(CommandTable& table) {
  // Answered from the stored kind alone: no live connection is opened or used.
  add_async(table, "structures_get_capabilities", [](const CommandArgs& args, Services& s) {
    // The kind comes from the connection store, not from the caller, so the front end sends only
    // the connection id.
    const DatabaseType type =
        connection_database_type(*s.connections, args.required<std::string>("connectionId"));
    return structure_capabilities_to_value(structure_capabilities_for_kind(type));
  });
  add_async(table, "structures_get_table", get_table);
  add_async(table, "structures_get_ddl", [](const CommandArgs& args, Services& s) {
    return Json(get_table_ddl(*s.database, args.required<std::string>("connectionId"),
                              args.required<std::string>("databaseName"),
                              args.required<std::string>("table")));
  });
  add_async(table, "structures_get_routine_ddl", [](const CommandArgs& args, Services& s) {
    // The signature is optional and is passed on empty when missing; the routine's name and type
    // must be given.
    return Json(
        get_routine_ddl(*s.database, args.required<std::string>("connectionId"),
                        args.required<std::string>("databaseName"), args.required<std::string>("routineName"),
                        args.required<std::string>("routineType"), args.optional<std::string>("signature")));
  });
  add_async(table, "structures_apply_changes", [](const CommandArgs& args, Services& s) {
    const auto connection_id = args.required<std::string>("connectionId");
    const auto database = args.required<std::string>("databaseName");
    args.required<std::string>("table");  // required, though the statements say it all
    const auto statements = args.required<std::vector<std::string>>("statements");
    // The statements go to the service in the order they were sent, and its result object is the
    // reply.
    return apply_changes_result_to_value(
        apply_structure_changes(*s.database, connection_id, database, statements));
  });
}

}  // namespace quillmere::api
