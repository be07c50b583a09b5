#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillmere {

// One table, view, routine, collection or key, as a provider describes it.
struct TableInfo {
  std::string name;
  std::optional<std::string> schema;
  // The kind of the object, as the provider names it.
  std::string type;
  // Exact or estimated, as the provider gives it.
  std::optional<std::int64_t> row_count;
  // Bytes, as the engine measures it.
  std::optional<std::int64_t> size;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
  std::optional<std::string> comment;
  bool is_system = false;
  // A routine's argument signature, the text a drop of that overload takes.
  std::optional<std::string> signature;

  bool operator==(const TableInfo&) const = default;
};

}  // namespace quillmere
