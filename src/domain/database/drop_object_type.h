#pragma once

#include <cstdint>
#include <string_view>

namespace quillmere {

enum class DropObjectType : std::uint8_t {
  Table = 0,
  View = 1,
  MaterializedView = 2,
  Function = 3,
  Procedure = 4,
  Collection = 5,
};

// "table", "view", "materialized_view", "function", "procedure", "collection".
std::string_view drop_object_type_name(DropObjectType type);

}  // namespace quillmere
