/*
 * Builds the JSON form of connections and of the group tree. A group writes its own fields, then
 * its connections through the list function, then its child groups by calling back into the group
 * functions, so the recursion goes as deep as the tree.
 */
#include "domain/connections/connection_json.h"

#include <nlohmann/json.hpp>

#include "domain/connections/connection_config_json.h"

namespace quillmere {

namespace {

// Leaves the key out for an absent optional instead of writing null. A present but empty value is
// still written, so an empty tag list gives [].
template <typename T>
void put(Json& out, const char* key, const std::optional<T>& value) {
  if (value) out[key] = *value;
}

}  // namespace

Json connection_to_value(const Connection& c) {
  Json out = Json::object();
  out["id"] = c.id;
  out["name"] = c.name;
  out["type"] = std::string(json_enum_name(c.type));
  out["config"] = connection_config_to_value(c.config);
  put(out, "groupId", c.group_id);
  put(out, "color", c.color);
  put(out, "icon", c.icon);
  out["favorite"] = c.favorite;
  out["readOnly"] = c.read_only;
  // The time has to become RFC 3339 text first, which put does not do, so the presence test is
  // written out here.
  if (c.last_connected) out["lastConnected"] = utc_datetime_to_rfc3339(*c.last_connected);
  put(out, "notes", c.notes);
  put(out, "tags", c.tags);
  out["status"] = std::string(json_enum_name(c.status));
  out["orderIndex"] = c.order_index;
  out["createdAt"] = utc_datetime_to_rfc3339(c.created_at);
  out["updatedAt"] = utc_datetime_to_rfc3339(c.updated_at);
  return out;
}

Json connections_to_value(const std::vector<Connection>& connections) {
  Json out = Json::array();
  for (const auto& c : connections) out.push_back(connection_to_value(c));
  return out;
}

Json connection_group_to_value(const ConnectionGroup& g) {
  Json out = Json::object();
  out["id"] = g.id;
  out["name"] = g.name;
  put(out, "description", g.description);
  put(out, "color", g.color);
  put(out, "icon", g.icon);
  out["expanded"] = g.expanded;
  put(out, "parentId", g.parent_id);
  out["order"] = g.order;
  out["createdAt"] = utc_datetime_to_rfc3339(g.created_at);
  out["updatedAt"] = utc_datetime_to_rfc3339(g.updated_at);
  out["connections"] = connections_to_value(g.connections);
  // Absent children give no key, while a present but empty list gives an empty array, so a reader
  // can tell the two apart.
  if (g.children) out["children"] = connection_groups_to_value(*g.children);
  return out;
}

Json connection_groups_to_value(const std::vector<ConnectionGroup>& groups) {
  Json out = Json::array();
  for (const auto& g : groups) out.push_back(connection_group_to_value(g));
  return out;
}

}  // namespace quillmere
