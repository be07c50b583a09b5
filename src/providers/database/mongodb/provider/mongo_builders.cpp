/*
 * Turns table operations into MongoDB shell text. Every statement starts from
 * mongo_shell_collection, and the filter, projection and update arguments go through
 * mongo_shell_json, so names and values are JSON-encoded before they join the text. The select,
 * truncate, drop and cell-update methods only return text for the caller to run; insert_rows alone
 * hands its statement to execute_write.
 */
#include <nlohmann/json.hpp>

#include "domain/database/filter_condition.h"
#include "domain/database/typed_param.h"
#include "domain/database/update_cell_statement.h"
#include "providers/database/mongodb/provider/mongo_filter.h"
#include "providers/database/mongodb/provider/mongo_shell_text_internal.h"
#include "providers/database/mongodb/provider/mongodb_provider.h"
#include "support/error/app_error.h"

namespace quillmere {
namespace {

// Raw UTF-8 (the shell reader keeps a \u surrogate pair as written); throws on invalid UTF-8.
std::string compact(const Json& value) { return value.dump(); }

}  // namespace

// Encoding the name as a JSON string escapes quotes and backslashes, so an odd name stays one
// string literal: a"b gives db.getCollection("a\"b"). Invalid UTF-8 throws QUERY_001.
std::string mongo_shell_collection(const std::string& name) {
  try {
    return "db.getCollection(" + compact(Json(name)) + ")";
  } catch (const nlohmann::json::exception& error) {
    throw AppError(AppErrorKind::QUERY_001, std::string("Failed to encode collection name: ") + error.what());
  }
}

// `what` only names the faulty part in the VALID_001 message, as in "The filter is not valid
// UTF-8".
std::string mongo_shell_json(const Json& value, const char* what) {
  try {
    return compact(value);
  } catch (const nlohmann::json::exception& error) {
    throw AppError(AppErrorKind::VALID_001,
                   std::string("The ") + what + " is not valid UTF-8: " + error.what());
  }
}

std::string MongoDbProvider::build_table_select(const std::optional<std::string>&, const std::string& table,
                                                const std::optional<std::vector<FilterCondition>>& filters,
                                                const std::optional<std::vector<std::string>>& columns,
                                                const std::optional<std::map<std::string, std::string>>&) {
  // Without filters the document is {}, which matches the whole collection.
  const Json filter = filters ? mongo_filter_document(*filters) : Json::object();
  std::string statement = mongo_shell_collection(table) + ".find(" + mongo_shell_json(filter, "filter");
  // A missing or empty column list leaves the projection out, so whole documents come back.
  if (columns && !columns->empty()) {
    Json projection = Json::object();
    for (const std::string& name : *columns) {
      if (!projection.contains(name)) projection[name] = 1;
    }
    // The server returns _id unless told not to, so it is switched off when not asked for: columns
    // name and age give name: 1, age: 1, _id: 0.
    if (!projection.contains("_id")) projection["_id"] = 0;
    statement += ", " + mongo_shell_json(projection, "column list");
  }
  return statement + ")";
}

std::vector<std::string> MongoDbProvider::truncate_table(const std::string&, const std::string& table,
                                                         const TruncateOptions&) {
  // Deleting by an empty filter empties the collection but keeps it and its indexes, unlike
  // drop().
  return {mongo_shell_collection(table) + ".deleteMany({})"};
}

std::uint64_t MongoDbProvider::insert_rows(const std::optional<std::string>&, const std::string& table,
                                           std::vector<Json> rows,
                                           const std::optional<std::map<std::string, std::string>>&) {
  // An insert command of no documents is refused by the server; nothing to send.
  if (rows.empty()) return 0;
  // All rows are serialized before anything is sent, so a row that fails with IMPORT_001 leaves
  // the collection untouched.
  std::string documents;
  for (const Json& row : rows) {
    // Serialized JSON is never empty, so empty text here means the first row.
    if (!documents.empty()) documents += ", ";
    try {
      documents += compact(row);
    } catch (const nlohmann::json::exception& error) {
      throw AppError(AppErrorKind::IMPORT_001, std::string("Failed to serialize row: ") + error.what());
    }
  }
  return execute_write(mongo_shell_collection(table) + ".insertMany([" + documents + "])", {});
}

std::vector<std::string> MongoDbProvider::drop_object(const std::string&, const std::string& name,
                                                      DropObjectType type,
                                                      const std::optional<std::string>&) {
  if (type != DropObjectType::Table && type != DropObjectType::Collection) {
    throw AppError(AppErrorKind::VALID_001, "MongoDB can only drop collections, not '" +
                                                std::string(drop_object_type_name(type)) + "'");
  }
  return {mongo_shell_collection(name) + ".drop()"};
}

UpdateCellStatement MongoDbProvider::build_update_cell_sql(const std::string& table,
                                                           const std::vector<std::string>&,
                                                           const Json& row_key, const std::string& column,
                                                           const Json& new_value) const {
  // An object key is compared as a value ({"$eq": ...}), never read as query operators.
  Json filter = Json::object();
  // A key of 5 gives {"_id": 5}; a key of {"a": 1} gives {"_id": {"$eq": {"a": 1}}}.
  filter["_id"] = row_key.is_object() ? Json::object({{"$eq", row_key}}) : row_key;
  Json update = Json::object();
  // $set changes this one field and leaves the rest of the document as it is.
  update["$set"] = Json::object({{column, new_value}});
  UpdateCellStatement statement;
  statement.sql = mongo_shell_collection(table) + ".updateOne(" + mongo_shell_json(filter, "row key") + ", " +
                  mongo_shell_json(update, "value") + ")";
  return statement;
}

}  // namespace quillmere
