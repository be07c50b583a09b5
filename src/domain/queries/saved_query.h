#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json/json.h"
#include "support/json/value_reader.h"
#include "support/time/utc_datetime.h"

namespace quillmere {

// The language a saved query is written in; stored and sent as its lower-case name.
enum class QueryLanguage : std::uint8_t { Sql = 0, MongoDb = 1, Redis = 2, Cql = 3, Elasticsearch = 4 };

template <>
struct JsonEnumNames<QueryLanguage> {
  static constexpr std::string_view names[] = {"sql", "mongodb", "redis", "cql", "elasticsearch"};
};

// The stored language read leniently: compared after lower-casing, anything unknown is SQL.
QueryLanguage query_language_from_stored(std::string_view text);

// A statement the user keeps by name. The position orders the listings and is the favourite mark
// (present and below 100).
struct SavedQuery {
  std::string id;
  std::string name;
  std::string query;
  QueryLanguage query_language = QueryLanguage::Sql;
  std::optional<std::string> description;
  std::optional<std::string> folder_id;
  std::optional<std::int32_t> position;
  std::vector<std::string> tags;
  std::optional<UtcDateTime> last_executed_at;
  std::optional<std::int32_t> execution_count;
  std::optional<std::int32_t> average_execution_time;
  UtcDateTime created_at{};
  UtcDateTime updated_at{};
};

// The stored tags text read leniently: the string elements of a JSON array, in order; anything
// that is not an array (or no JSON) gives none.
std::vector<std::string> tags_from_stored(std::string_view text);
// The compact JSON array text the tags are stored as ("[]" for none).
std::string tags_to_stored(const std::vector<std::string>& tags);

// {"id", "name", "query", "queryLanguage", "description"?, "folderId"?, "position"?, "tags",
// "lastExecutedAt"?, "executionCount"?, "averageExecutionTime"?, "createdAt", "updatedAt"}; the
// marked members are left out when absent; times RFC 3339 with "+00:00".
Json saved_query_to_json(const SavedQuery& query);
Json saved_query_list_to_json(const std::vector<SavedQuery>& queries);

}  // namespace quillmere
