#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quillmere {

// One numbered step of the application database's schema. The schema changes only by appending
// to the built-in list; a recorded version is never applied again.
struct Migration {
  std::int32_t version;
  std::string_view name;
  std::string_view sql;
  // Table rebuilds that must run with foreign-key enforcement off. The pragma has no effect inside
  // a transaction, so the runner switches it around the migration's transaction and checks these
  // tables' foreign keys before committing.
  bool foreign_keys_off = false;
  std::vector<std::string_view> checked_tables = {};
};

// Versions 1 to 22, ascending.
std::span<const Migration> built_in_migrations();

}  // namespace quillmere
