#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/queries/query_folder.h"
#include "domain/queries/saved_query.h"
#include "support/json/value_reader.h"

namespace quillmere {

// The form of `queries_create`: name and query required, the language "sql" and the tags empty
// when absent (null is refused for both).
struct QueryFormData {
  std::string name;
  std::string query;
  QueryLanguage query_language = QueryLanguage::Sql;
  std::optional<std::string> description;
  std::optional<std::string> folder_id;
  std::optional<std::int32_t> position;
  std::vector<std::string> tags;
};

// The form of `queries_update`: what is given replaces the stored value; absent or null keeps it.
struct QueryUpdateData {
  std::optional<std::string> name;
  std::optional<std::string> query;
  std::optional<QueryLanguage> query_language;
  std::optional<std::string> description;
  std::optional<std::string> folder_id;
  std::optional<std::int32_t> position;
  std::optional<std::vector<std::string>> tags;
};

// The folder forms of create (name required) and update (everything optional, nothing cleared).
struct QueryFolderFormData {
  std::string name;
  std::optional<std::string> parent_id;
  std::optional<std::string> connection_id;
  std::optional<std::int32_t> position;
  std::optional<bool> expanded;
  std::optional<std::string> description;
  std::optional<std::string> color;
  std::optional<std::string> icon;
};

struct QueryFolderUpdateData {
  std::optional<std::string> name;
  std::optional<std::string> parent_id;
  std::optional<std::string> connection_id;
  std::optional<std::int32_t> position;
  std::optional<bool> expanded;
  std::optional<std::string> description;
  std::optional<std::string> color;
  std::optional<std::string> icon;
};

// Each form is read from a JSON object (unknown keys skipped) or an array in member order.
template <>
struct JsonReader<QueryFormData> {
  static QueryFormData read(const Json& node);
};
template <>
struct JsonReader<QueryUpdateData> {
  static QueryUpdateData read(const Json& node);
};
template <>
struct JsonReader<QueryFolderFormData> {
  static QueryFolderFormData read(const Json& node);
};
template <>
struct JsonReader<QueryFolderUpdateData> {
  static QueryFolderUpdateData read(const Json& node);
};

// The stored query with every given member of the update in place.
SavedQuery merge_query_update(SavedQuery stored, const QueryUpdateData& data);
// The stored folder with every given member of the update in place.
QueryFolder merge_folder_update(QueryFolder stored, const QueryFolderUpdateData& data);

}  // namespace quillmere
