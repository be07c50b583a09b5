/*
 * Registers the commands that list and describe tables, count their rows, and rename, drop or
 * truncate them. It also teaches the argument reader to build TruncateOptions from JSON. The
 * handlers pass their arguments to the table services; reads answer with converted records and
 * changes answer null. Listing is the one command here that can be cancelled, when it is given a
 * `queryId`.
 */
#include "api/database/tables.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "api/command.h"
#include "domain/database/table_info_json.h"
#include "services/database/cancellable_read.h"
#include "services/database/tables/tables_service.h"
#include "services/services.h"
#include "support/error/app_error.h"
#include "support/json/record_reader.h"

namespace quillmere {

// {"cascade", "restartIdentity", "disableFkChecks"} with true, false or null each, or an array of
// the three in that order.
template <>
struct JsonReader<TruncateOptions> {
  // The specialization stands in the namespace of JsonReader, outside `api`, and must come before
  // the truncate command below, whose args.optional<TruncateOptions> makes use of it.
  static TruncateOptions read(const Json& node) {
    // Static and constexpr, so one field table serves all reads. The order of the fields matters:
    // it is the order in which an array form is read, so [true,null,false] sets only cascade.
    static constexpr auto reader = record_reader<TruncateOptions>(
        "TruncateOptions",
        RecordField<TruncateOptions>{"cascade", FieldRule::Optional,
                                     [](TruncateOptions& o, const Json& v) {
                                       // Reading an optional first lets null through as false; a
                                       // plain bool reader would have to be given true or false.
                                       // The other two fields do the same.
                                       o.cascade = read_json<std::optional<bool>>(v).value_or(false);
                                     }},
        RecordField<TruncateOptions>{"restartIdentity", FieldRule::Optional,
                                     [](TruncateOptions& o, const Json& v) {
                                       o.restart_identity = read_json<std::optional<bool>>(v).value_or(false);
                                     }},
        RecordField<TruncateOptions>{
            "disableFkChecks", FieldRule::Optional, [](TruncateOptions& o, const Json& v) {
              o.disable_fk_checks = read_json<std::optional<bool>>(v).value_or(false);
            }});
    return reader.read(node);
  }
};

namespace api {

namespace {

using services::Services;

Json list_tables(const CommandArgs& args, Services& s) {
  const auto connection_id = args.required<std::string>("connectionId");
  const auto database = args.optional<std::string>("database");
  // System schemas are listed only on request: a missing flag counts as false.
  const bool include_system = args.optional<bool>("includeSystemSchemas").value_or(false);
  const auto query_id = args.optional<std::string>("queryId");
  std::shared_ptr<DatabaseService> service = s.database;
  // The lambda owns copies of all it needs, and the shared_ptr keeps the service alive, because a
  // cancelled listing can still be running after the reply.
  auto read = [service, connection_id, database, include_system,
               query_id](std::optional<CancelToken> cancelled) {
    Json out = Json::array();
    for (const TableListEntry& entry :
         db_service_list_tables(*service, connection_id, database, include_system, query_id, cancelled)) {
      // Entries go through table_info_from_entry first, so the list has the same JSON form as
      // tables_get_info.
      out.push_back(table_info_to_value(table_info_from_entry(entry)));
    }
    return out;
  };
  // Untracked path: no token is passed, so this listing runs to its end.
  if (!query_id) return read(std::nullopt);
  // Registered under the same text whether or not a database is given.
  return run_cancellable_read(*s.query_tracker, *query_id, connection_id, "-- LIST TABLES", read);
}

// Keeps "no estimate" apart from an empty table: an empty optional gives null, a count of 0 gives
// 0.
Json optional_count(const std::optional<std::int64_t>& count) { return count ? Json(*count) : Json(nullptr); }

}  // namespace

void register_table_commands(CommandTable& table) {
  add_async(table, "tables_list", list_tables);
  add_async(table, "tables_get_info", [](const CommandArgs& args, Services& s) {
    return table_info_to_value(table_get_info(*s.database, args.required<std::string>("connectionId"),
                                              args.required<std::string>("table"),
                                              args.optional<std::string>("schema")));
  });
  add_async(table, "tables_get_estimated_count", [](const CommandArgs& args, Services& s) {
    return optional_count(db_service_estimated_row_count(
        *s.database, args.required<std::string>("connectionId"), args.required<std::string>("table"),
        args.optional<std::string>("schema"), args.optional<std::string>("tabId")));
  });
  add_async(table, "tables_get_schema", [](const CommandArgs& args, Services& s) {
    // The service's result is returned as it is, with no conversion step as in tables_get_info.
    return table_get_schema(*s.database, args.required<std::string>("connectionId"),
                            args.required<std::string>("databaseName"), args.required<std::string>("table"));
  });
  // No engine supplies table statistics; the arguments are still required.
  add_async(table, "tables_get_statistics", [](const CommandArgs& args, Services&) -> Json {
    // These reads are made for their checks alone and their values are dropped. A missing argument
    // is therefore reported before the error below.
    args.required<std::string>("connectionId");
    args.required<std::string>("databaseName");
    args.required<std::string>("table");
    // With valid arguments the command always ends in this error, which is why the lambda has to
    // state its Json return type.
    throw AppError(AppErrorKind::RES_002, "get_table_statistics not yet implemented");
  });
  add_async(table, "tables_rename", [](const CommandArgs& args, Services& s) {
    table_rename(*s.database, args.required<std::string>("connectionId"),
                 args.required<std::string>("databaseName"), args.required<std::string>("oldName"),
                 args.required<std::string>("newName"));
    return Json(nullptr);
  });
  add_async(table, "tables_drop", [](const CommandArgs& args, Services& s) {
    const auto connection_id = args.required<std::string>("connectionId");
    const auto database = args.required<std::string>("databaseName");
    const auto name = args.required<std::string>("table");
    // A missing tableType is passed to the parser as an empty optional, which picks the type for
    // that case. The type is settled before table_drop is called, so an error in parsing leaves
    // the table untouched.
    const DropObjectType type = parse_drop_object_type(args.optional<std::string>("tableType"));
    table_drop(*s.database, connection_id, database, name, type, args.optional<std::string>("signature"));
    return Json(nullptr);
  });
  add_async(table, "tables_truncate", [](const CommandArgs& args, Services& s) {
    // Without options a value-initialized TruncateOptions is used, so the service receives a
    // complete set either way.
    table_truncate(*s.database, args.required<std::string>("connectionId"),
                   args.required<std::string>("databaseName"), args.required<std::string>("table"),
                   args.optional<TruncateOptions>("options").value_or(TruncateOptions{}));
    return Json(nullptr);
  });
}

}  // namespace api
}  // namespace quillmere
