/*
 * Builds the default folder and renders folders as JSON, singly or as a list.
 */
#include "domain/queries/query_folder.h"

#include "support/json/json_writer.h"

namespace quillmere {

QueryFolder default_query_folder(UtcDateTime now) {
  QueryFolder folder;
  // Parent and connection stay unset, which makes this a top-level folder shown with every
  // connection. Color and icon are unset too, so the JSON leaves them out.
  folder.id = std::string(kDefaultFolderId);
  folder.name = "Uncategorized";
  folder.position = 0;
  folder.expanded = true;
  folder.description = "Default folder for uncategorized queries";
  // Both stamps take the same instant, so a fresh folder shows equal creation and update times.
  folder.created_at = now;
  folder.updated_at = now;
  return folder;
}

Json query_folder_to_json(const QueryFolder& folder) {
  Json out = Json::object();
  out["id"] = folder.id;
  out["name"] = folder.name;
  put_optional(out, "parentId", folder.parent_id);
  put_optional(out, "connectionId", folder.connection_id);
  put_optional(out, "position", folder.position);
  put_optional(out, "expanded", folder.expanded);
  put_optional(out, "description", folder.description);
  put_optional(out, "color", folder.color);
  put_optional(out, "icon", folder.icon);
  out["createdAt"] = utc_datetime_to_rfc3339(folder.created_at);
  out["updatedAt"] = utc_datetime_to_rfc3339(folder.updated_at);
  return out;
}

// Reuses the single-folder renderer, so a folder has the same shape alone and in a list.
Json query_folder_list_to_json(const std::vector<QueryFolder>& folders) {
  return json_array_of(folders, query_folder_to_json);
}

}  // namespace quillmere
