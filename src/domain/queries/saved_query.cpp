/*
 * Converts saved queries between stored text, memory and JSON. Reading stored text is lenient: an
 * unknown language or malformed tags fall back to a default instead of failing, so one odd value
 * does not make the whole query unreadable.
 */
#include "domain/queries/saved_query.h"

#include "support/json/json_writer.h"
#include "support/text/unicode_lower.h"

namespace quillmere {

QueryLanguage query_language_from_stored(std::string_view text) {
  const std::string lower = unicode_lower(text);
  const auto& names = JsonEnumNames<QueryLanguage>::names;
  for (std::size_t i = 0; i < std::size(names); ++i) {
    // The index found is cast to the enum, so the names must stay in the order of its values:
    // "CQL" lowers to "cql", matches at 3 and gives Cql.
    if (names[i] == lower) return static_cast<QueryLanguage>(i);
  }
  return QueryLanguage::Sql;
}

std::vector<std::string> tags_from_stored(std::string_view text) {
  // With exceptions turned off, bad text parses to a discarded value, which is not an array and so
  // gives no tags.
  const Json parsed = Json::parse(text, nullptr, false);
  std::vector<std::string> tags;
  if (!parsed.is_array()) return tags;
  for (const Json& element : parsed) {
    // Other elements are skipped: ["a", 1, "b"] gives "a" and "b".
    if (element.is_string()) tags.push_back(element.get<std::string>());
  }
  return tags;
}

std::string tags_to_stored(const std::vector<std::string>& tags) { return to_compact_json(Json(tags)); }

Json saved_query_to_json(const SavedQuery& query) {
  const auto time = [](UtcDateTime instant) { return utc_datetime_to_rfc3339(instant); };
  Json out = Json::object();
  out["id"] = query.id;
  out["name"] = query.name;
  out["query"] = query.query;
  put_enum(out, "queryLanguage", query.query_language);
  put_optional(out, "description", query.description);
  put_optional(out, "folderId", query.folder_id);
  put_optional(out, "position", query.position);
  out["tags"] = query.tags;
  put_optional(out, "lastExecutedAt", query.last_executed_at, time);
  put_optional(out, "executionCount", query.execution_count);
  put_optional(out, "averageExecutionTime", query.average_execution_time);
  out["createdAt"] = time(query.created_at);
  out["updatedAt"] = time(query.updated_at);
  return out;
}

Json saved_query_list_to_json(const std::vector<SavedQuery>& queries) {
  return json_array_of(queries, saved_query_to_json);
}

}  // namespace quillmere
