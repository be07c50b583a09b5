/*
 * Serves the export commands: a handler reads its arguments, builds a request and hands it to the
 * export service together with an admission. The admission, or the ticket of a cancel, is taken by
 * a separate function given to add_async_in_arrival_order and reaches the handler as its third
 * parameter. This split carries the order of arrival into work that may run later. Exports answer
 * null once the service returns, and a cancel answers a report.
 */
#include "api/export.h"

#include <nlohmann/json.hpp>

#include "api/command.h"
#include "domain/database/cancel_report_json.h"
#include "domain/events/export_progress.h"
#include "services/database/database_service.h"
#include "services/export/export_service.h"
#include "services/services.h"
#include "support/json/record_reader.h"

namespace quillmere {

// One element of the "tables" argument of exports_tables.
struct TableExportTarget {
  std::string table;
  std::string file_path;
};

template <>
struct JsonReader<TableExportTarget> {
  // Both keys are required, so an element of "tables" without "table" or "filePath" is refused
  // while the argument is read, before the handler builds a request.
  static TableExportTarget read(const Json& node) {
    static constexpr auto reader = record_reader<TableExportTarget>(
        "TableExportTarget", required_field<&TableExportTarget::table>("table"),
        required_field<&TableExportTarget::file_path>("filePath"));
    return reader.read(node);
  }
};

namespace api {
namespace {

using services::Services;

// The result stays empty when no options were sent, which keeps "no options" apart from an empty
// map for the request builders.
ExportOptions options_of(const CommandArgs& args) {
  return args.optional<std::map<std::string, Json>>("options");
}

// Progress goes to the front end through the program's event emitter, as every other event.
ExportProgressCallback progress_of(Services& services) {
  // The emitter is taken from the database service, as the import commands do for their progress
  // events.
  return export_progress_callback(services.database->emitter());
}

// Every export is admitted, and every cancel stops what was admitted, in the order the requests
// arrive: a cancel sent right after an export stops it even before it runs.
ExportService::Admission admit(Services& services) { return services.exports->admit(); }

}  // namespace

void register_export_commands(CommandTable& table) {
  using Admission = ExportService::Admission;
  add_async_in_arrival_order(
      table, "exports_query", admit, [](const CommandArgs& args, Services& s, Admission& admission) {
        auto connection_id = args.required<std::string>("connectionId");
        auto query = args.required<std::string>("query");
        auto database_name = args.required<std::string>("databaseName");
        const auto format = args.required<std::string>("format");
        const ExportOptions options = options_of(args);
        // The export runs inside this call, so null is answered only after it has returned; an
        // exception leaves the handler in place of the reply.
        s.exports->export_query(build_query_export_request(std::move(connection_id), std::move(query),
                                                           std::move(database_name), format, options),
                                progress_of(s), admission);
        return Json(nullptr);
      });
  // The ticket is drawn on arrival, while the handler may run later. Passing it along ties the
  // cancel to the moment it was asked for, not to the moment it runs.
  add_async_in_arrival_order(
      table, "exports_cancel", [](Services& s) { return s.exports->note_cancel(); },
      [](const CommandArgs&, Services& s, std::uint64_t ticket) {
        return cancel_report_to_json(s.exports->cancel(ticket));
      });
  add_async_in_arrival_order(
      table, "exports_table", admit, [](const CommandArgs& args, Services& s, Admission& admission) {
        auto connection_id = args.required<std::string>("connectionId");
        auto database_name = args.required<std::string>("databaseName");
        auto name = args.required<std::string>("table");
        const auto format = args.required<std::string>("format");
        const ExportOptions options = options_of(args);
        s.exports->export_table(build_table_export_request(std::move(connection_id), std::move(database_name),
                                                           std::move(name), format, options),
                                progress_of(s), admission);
        return Json(nullptr);
      });
  add_async_in_arrival_order(
      table, "exports_tables", admit, [](const CommandArgs& args, Services& s, Admission& admission) {
        // These are not moved as in the single-table handler, because each pass of the loop below
        // needs them again.
        const auto connection_id = args.required<std::string>("connectionId");
        const auto database_name = args.required<std::string>("databaseName");
        const auto targets = args.required<std::vector<TableExportTarget>>("tables");
        const auto format = args.required<std::string>("format");
        const ExportOptions options = options_of(args);
        // Every request is built before anything is written, so a bad format touches no file.
        std::vector<TableExportRequest> requests;
        for (const TableExportTarget& target : targets) {
          // Each target starts from a fresh copy of the shared options, so one target's path
          // cannot carry over to the next. Absent options become an empty map here, since the path
          // needs a place to go.
          std::map<std::string, Json> own = options.value_or(std::map<std::string, Json>{});
          // Assignment replaces a "filePath" sent in the shared options. For the targets users
          // with /tmp/u.csv and orders with /tmp/o.csv, two maps result that differ in this key
          // alone.
          own["filePath"] = target.file_path;
          requests.push_back(
              build_table_export_request(connection_id, database_name, target.table, format, own));
        }
        // One call takes the whole list, so a single admission covers all its tables. An empty
        // "tables" array is still handed on, as an empty list.
        s.exports->export_tables(requests, progress_of(s), admission);
        return Json(nullptr);
      });
  add_async_in_arrival_order(
      table, "exports_database", admit, [](const CommandArgs& args, Services& s, Admission& admission) {
        auto connection_id = args.required<std::string>("connectionId");
        auto database_name = args.required<std::string>("databaseName");
        // Reading the options beside the two moves is fine in whatever order the arguments are
        // evaluated, since options_of touches only args. No progress callback is passed for a
        // database export, unlike the other exports.
        s.exports->export_database(build_database_export_request(std::move(connection_id),
                                                                 std::move(database_name), options_of(args)),
                                   admission);
        return Json(nullptr);
      });
}

}  // namespace api
}  // namespace quillmere
