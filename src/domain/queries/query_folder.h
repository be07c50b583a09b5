#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json/json.h"
#include "support/time/utc_datetime.h"

namespace quillmere {

// The folder every saved query without one of its own is filed in; listings recreate it when it
// is missing, and it cannot be deleted directly.
inline constexpr std::string_view kDefaultFolderId = "default-uncategorized";

// One folder of the saved-query tree; nesting is carried by the parent id.
struct QueryFolder {
  std::string id;
  std::string name;
  std::optional<std::string> parent_id;
  std::optional<std::string> connection_id;  // none: shown with every connection
  std::optional<std::int32_t> position;
  std::optional<bool> expanded;
  std::optional<std::string> description;
  std::optional<std::string> color;
  std::optional<std::string> icon;
  UtcDateTime created_at{};
  UtcDateTime updated_at{};
};

// The default folder as it is first stored, made at `now`.
QueryFolder default_query_folder(UtcDateTime now);

// {"id", "name", "parentId"?, "connectionId"?, "position"?, "expanded"?, "description"?, "color"?,
// "icon"?, "createdAt", "updatedAt"}; the marked members are left out when absent.
Json query_folder_to_json(const QueryFolder& folder);
Json query_folder_list_to_json(const std::vector<QueryFolder>& folders);

}  // namespace quillmere
