#pragma once

#include <optional>
#include <string>

namespace quillmere {

// One entry of a provider's table listing.
struct TableListEntry {
  std::string name;
  // The kind as the engine names it.
  std::string type;
  std::optional<std::string> schema;
  // Tells routine overloads apart.
  std::optional<std::string> signature;
  bool is_system = false;

  bool operator==(const TableListEntry&) const = default;
};

}  // namespace quillmere
