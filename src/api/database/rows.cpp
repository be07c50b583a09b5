/*
 * Registers the commands that list, insert, update and delete table rows and edit single cells.
 * Handlers read their arguments, call the rows service and wrap its result. Row values, keys and
 * cell values are read with required_exact, so large integers reach the service with all their
 * digits. Listing replies with prepared text parts, the edits with JSON.
 */
#include "api/database/rows.h"

#include <nlohmann/json.hpp>

#include "api/command.h"
#include "domain/database/query_result_text.h"
#include "services/database/rows/rows_service.h"
#include "services/services.h"

namespace quillmere::api {

namespace {

using services::Services;

// A required JSON object of row values, its integers past 64 bits kept as their digits.
Json object_arg(const CommandArgs& args, std::string_view key) {
  // This first read only checks the type and its result is dropped; the value is then fetched
  // again in exact form. An array such as [1,2] is refused here, while an empty object {} passes.
  args.required(key, [](const Json& value) {
    if (!value.is_object()) throw_invalid_type(value, "a map");
    // The reader has to return something for `required` to hand back; the value has no meaning.
    return true;
  });
  return args.required_exact(key);
}

host::Reply list(const CommandArgs& args, Services& s) {
  ListRowsQuery query;
  const auto connection_id = args.required<std::string>("connectionId");
  query.database = args.required<std::string>("databaseName");
  query.table = args.required<std::string>("table");
  // A missing page or page size stays an empty optional, so no default is chosen here.
  query.page = args.optional<std::int32_t>("page");
  query.page_size = args.optional<std::int32_t>("pageSize");
  // Missing filters and an empty list come to the same thing, an empty vector; sorts are treated
  // likewise.
  query.filters =
      args.optional<std::vector<FilterCondition>>("filters").value_or(std::vector<FilterCondition>{});
  query.sorts = args.optional<std::vector<SortCondition>>("sorts").value_or(std::vector<SortCondition>{});
  const auto tab_id = args.optional<std::string>("tabId");
  return host::Reply::text_parts(
      write_query_result_parts(rows_list(*s.database, connection_id, query, tab_id)));
}

}  // namespace

void register_row_commands(CommandTable& table) {
  add_async(table, "rows_list", list, Reports::AfterAnswer);
  add_async(table, "rows_insert", [](const CommandArgs& args, Services& s) {
    const auto connection_id = args.required<std::string>("connectionId");
    const auto database = args.required<std::string>("databaseName");
    const auto name = args.required<std::string>("table");
    const Json data = object_arg(args, "data");
    Json out = Json::object();
    out["rowsAffected"] = rows_insert(*s.database, *s.connections, connection_id, database, name, data);
    // insertId is null for every insert; only rowsAffected carries a result.
    out["insertId"] = nullptr;
    return out;
  });
  add_async(table, "rows_update", [](const CommandArgs& args, Services& s) {
    const auto connection_id = args.required<std::string>("connectionId");
    const auto database = args.required<std::string>("databaseName");
    const auto name = args.required<std::string>("table");
    // An object rather than a single value, so a key of several columns fits:
    // {"order_id":7,"line":2}.
    const Json key = object_arg(args, "primaryKey");
    const Json data = object_arg(args, "data");
    return Json(rows_update(*s.database, *s.connections, connection_id, database, name, key, data));
  });
  add_async(table, "rows_delete", [](const CommandArgs& args, Services& s) {
    const auto connection_id = args.required<std::string>("connectionId");
    const auto database = args.required<std::string>("databaseName");
    const auto name = args.required<std::string>("table");
    const Json key = object_arg(args, "primaryKey");
    return Json(rows_delete(*s.database, *s.connections, connection_id, database, name, key));
  });
  add_async(table, "rows_update_cell", [](const CommandArgs& args, Services& s) {
    const auto connection_id = args.required<std::string>("connectionId");
    const auto name = args.required<std::string>("table");
    // No object check here, unlike the keys above: the row id may be a plain value.
    const Json row_id = args.required_exact("rowId");
    const auto column = args.required<std::string>("column");
    const Json new_value = args.required_exact("newValue");
    // Must be given as text; the connection's own provider decides the statement.
    args.required<std::string>("databaseType");
    return Json(rows_update_cell(*s.database, connection_id, name, row_id, column, new_value));
  });
}

}  // namespace quillmere::api
