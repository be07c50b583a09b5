/*
 * Provides the database browser's commands on top of free functions that take the database
 * service. Handlers read their arguments, call one function and answer with its JSON, or with null
 * for changes. Listing is the exception: when the caller supplies a query id, the read is run
 * through the query tracker so that it can be cancelled.
 */
#include "api/database/databases.h"

#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "api/command.h"
#include "domain/database/table_info_json.h"
#include "services/database/cancellable_read.h"
#include "services/database/databases/databases_service.h"
#include "services/services.h"

namespace quillmere::api {

namespace {

using services::Services;

Json list(const CommandArgs& args, Services& s) {
  const auto connection_id = args.required<std::string>("connectionId");
  const auto query_id = args.optional<std::string>("queryId");
  std::shared_ptr<DatabaseService> service = s.database;
  // The closure owns a shared pointer to the service and a copy of the connection id, so it stays
  // usable without this call's locals. Both paths below use it and differ only in whether a cancel
  // token is passed.
  auto read = [service, connection_id](std::optional<CancelToken> cancelled) {
    return Json(databases_list_body(*service, connection_id, std::move(cancelled)));
  };
  // Without a query id there is nothing to cancel by, so the read runs directly and untracked,
  // with no token.
  if (!query_id) return read(std::nullopt);
  // The tracker is the one the db_queries commands use, which is how a cancel request can name
  // this read by its query id. The fourth argument is an SQL comment standing in as the statement
  // text, as a listing has no query typed by the user.
  return run_cancellable_read(*s.query_tracker, *query_id, connection_id, "-- LIST DATABASES", read);
}

}  // namespace

void register_database_commands(CommandTable& table) {
  add_async(table, "databases_list", list);
  add_async(table, "databases_get_info", [](const CommandArgs& args, Services& s) {
    return database_info_to_value(database_get_info(*s.database, args.required<std::string>("connectionId"),
                                                    args.required<std::string>("databaseName")));
  });
  add_async(table, "databases_get_overview", [](const CommandArgs& args, Services& s) {
    // The overview function already returns JSON, so no converter is needed, unlike for the
    // database information above.
    return database_overview(*s.database, args.required<std::string>("connectionId"));
  });
  add_async(table, "databases_create", [](const CommandArgs& args, Services& s) {
    const auto connection_id = args.required<std::string>("connectionId");
    const auto name = args.required<std::string>("databaseName");
    // The options are free-form pairs of strings. Leaving them out gives an empty optional, which
    // the create function can tell from an empty map.
    const auto options = args.optional<std::map<std::string, std::string>>("options");
    database_create(*s.database, connection_id, name, options);
    return Json(nullptr);
  });
  add_async(table, "databases_rename", [](const CommandArgs& args, Services& s) {
    database_rename(*s.database, args.required<std::string>("connectionId"),
                    args.required<std::string>("oldName"), args.required<std::string>("newName"));
    return Json(nullptr);
  });
  add_async(table, "databases_drop", [](const CommandArgs& args, Services& s) {
    database_drop(*s.database, args.required<std::string>("connectionId"),
                  args.required<std::string>("databaseName"));
    return Json(nullptr);
  });
}

}  // namespace quillmere::api
