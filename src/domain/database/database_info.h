#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillmere {

// The information on one database.
struct DatabaseInfo {
  std::string name;
  // As the provider renders it.
  std::string size;
  std::int64_t table_count = 0;
  std::optional<std::string> charset;
  std::optional<std::string> collation;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;

  bool operator==(const DatabaseInfo&) const = default;
};

}  // namespace quillmere
