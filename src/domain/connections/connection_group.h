#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/connections/connection.h"

namespace quillmere {

// A node of the group tree.
struct ConnectionGroup {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> color;
  std::optional<std::string> icon;
  bool expanded = false;
  std::optional<std::string> parent_id;  // none for a root group
  std::int32_t order = 0;
  UtcDateTime created_at{};
  UtcDateTime updated_at{};
  std::vector<Connection> connections;
  std::optional<std::vector<ConnectionGroup>> children;

  bool operator==(const ConnectionGroup&) const = default;
};

}  // namespace quillmere
