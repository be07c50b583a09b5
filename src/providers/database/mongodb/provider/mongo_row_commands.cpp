/*
 * Builds the shell text that inserts, updates, deletes or sorts rows of a collection; nothing is
 * sent from here. Field names pass through field_name before they enter the text, and the update
 * and delete builders refuse an empty filter, which would match every document of the collection.
 */
#include "providers/database/mongodb/provider/mongo_row_commands.h"

#include <nlohmann/json.hpp>

#include "providers/database/mongodb/provider/mongo_shell_text_internal.h"
#include "support/error/app_error.h"
#include "support/error/validation_errors.h"

namespace quillmere {
namespace {

const std::string& field_name(const std::string& name) {
  if (name.empty() || name.front() == '$') {
    throw AppError(AppErrorKind::VALID_001, "'" + name +
                                                "' is not a field name (empty, or an operator starting with "
                                                "'$'); use the name of a field of the collection");
  }
  return name;
}

// The entries of an object with checked names; none for anything else.
Json fields_of(const Json& map) {
  Json out = Json::object();
  if (!map.is_object()) return out;
  for (const auto& [name, value] : map.items()) out[field_name(name)] = value;
  return out;
}

Json key_filter(const Json& key) {
  Json filter = Json::object();
  const Json fields = fields_of(key);
  for (const auto& [name, value] : fields.items()) {
    // Without the wrapper an object value could be read as an operator: {"n": {"$gt": 1}} would
    // match a range, while {"n": {"$eq": {"$gt": 1}}} compares with the value itself.
    filter[name] = value.is_object() ? Json::object({{"$eq", value}}) : value;
  }
  return filter;
}

}  // namespace

std::string mongo_insert_row_command(const std::string& collection, const Json& data) {
  const Json document = fields_of(data);
  // fields_of gives an empty object for input that is not an object, so that case ends here too.
  if (document.empty()) throw no_insert_data_error();
  return mongo_shell_collection(collection) + ".insertOne(" + mongo_shell_json(document, "row") + ")";
}

std::string mongo_update_rows_command(const std::string& collection, const Json& key, const Json& data) {
  const Json values = fields_of(data);
  if (values.empty()) throw no_update_data_error();
  const Json filter = key_filter(key);
  if (filter.empty()) throw no_update_key_error();
  return mongo_shell_collection(collection) + ".updateMany(" + mongo_shell_json(filter, "row key") + ", " +
         mongo_shell_json(Json::object({{"$set", values}}), "value") + ")";
}

std::string mongo_delete_rows_command(const std::string& collection, const Json& key) {
  const Json filter = key_filter(key);
  if (filter.empty()) throw no_delete_key_error();
  return mongo_shell_collection(collection) + ".deleteMany(" + mongo_shell_json(filter, "row key") + ")";
}

std::string mongo_sorted_find(std::string find, const std::vector<std::pair<std::string, bool>>& sorts) {
  if (sorts.empty()) return find;
  Json order = Json::object();
  for (const auto& [name, descending] : sorts) {
    // The first mention of a field wins: a ascending, b descending, a descending gives
    // {"a":1,"b":-1}.
    if (!order.contains(field_name(name))) order[name] = descending ? -1 : 1;
  }
  return find + ".sort(" + mongo_shell_json(order, "sort") + ")";
}

}  // namespace quillmere
