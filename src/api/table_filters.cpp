/*
 * Loads, saves and clears the filter state kept for a table, through the table filter store. Three
 * of the commands name the table by connection, database and table name, all read by one helper,
 * so they agree on what identifies a state. Get and save reply with the whole state as JSON, and
 * the clearing commands reply null.
 */
#include "api/table_filters.h"

#include <nlohmann/json.hpp>

#include "api/command.h"
#include "services/services.h"
#include "services/table_filters/table_filter_store.h"

namespace quillmere::api {
namespace {

using services::Services;

Json state_to_json(const TableFilterState& state) {
  Json out = Json::object();
  out["id"] = state.id;
  out["connection_id"] = state.connection_id;
  out["database_name"] = state.database_name;
  out["table_name"] = state.table_name;
  // The filters go out as converted JSON, although the save command takes them in as a string; the
  // two directions are not symmetrical.
  out["filters"] = filter_config_to_json(state.filters);
  out["show_filters"] = state.show_filters;
  out["created_at"] = utc_datetime_to_rfc3339_z(state.created_at);
  out["updated_at"] = utc_datetime_to_rfc3339_z(state.updated_at);
  return out;
}

TableFilterStore& store(Services& services) { return *services.table_filters; }

// The table a command names, read in the command's argument order.
struct TableKey {
  std::string connection_id;
  std::string database_name;
  std::string table_name;
};

// All three names are required, even for a get or a clear. Separate statements keep the reading
// order fixed.
TableKey table_key(const CommandArgs& args) {
  TableKey key;
  key.connection_id = args.required<std::string>("connectionId");
  key.database_name = args.required<std::string>("databaseName");
  key.table_name = args.required<std::string>("tableName");
  return key;
}

}  // namespace

void register_table_filter_commands(CommandTable& table) {
  add_async(table, "table_filters_get", [](const CommandArgs& args, Services& s) {
    const TableKey key = table_key(args);
    const auto state = store(s).get(key.connection_id, key.database_name, key.table_name);
    // A table with no state in the store is answered with null, not with an empty state.
    return state ? state_to_json(*state) : Json(nullptr);
  });
  add_async(table, "table_filters_save", [](const CommandArgs& args, Services& s) {
    const TableKey key = table_key(args);
    const auto filters = args.required<std::string>("filters");
    const bool show_filters = args.required<bool>("showFilters");
    return state_to_json(
        store(s).save(key.connection_id, key.database_name, key.table_name, filters, show_filters));
  });
  add_async(table, "table_filters_clear", [](const CommandArgs& args, Services& s) {
    const TableKey key = table_key(args);
    store(s).clear(key.connection_id, key.database_name, key.table_name);
    return Json(nullptr);
  });
  add_async(table, "table_filters_clear_by_connection", [](const CommandArgs& args, Services& s) {
    // Takes the connection alone; going through table_key would also demand a database and a table
    // name.
    store(s).clear_by_connection(args.required<std::string>("connectionId"));
    return Json(nullptr);
  });
}

}  // namespace quillmere::api
