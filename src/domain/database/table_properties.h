#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillmere {

// Storage facts of a relational table, as far as the engine keeps them.
struct TableProperties {
  std::optional<std::string> engine;
  std::optional<std::string> comment;
  std::optional<std::string> owner;
  std::optional<std::string> tablespace;
  std::optional<std::string> collation;
  std::optional<std::int64_t> row_count;
  std::optional<std::int64_t> data_size;

  bool operator==(const TableProperties&) const = default;
};

}  // namespace quillmere
