#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/connections/connection_config.h"

namespace quillmere {

// The argument of the group create and update commands.
struct GroupFormData {
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> parent_id;
  std::optional<std::string> color;
  std::optional<std::string> icon;
  std::optional<std::int32_t> order;
};

// The argument of the connection create and update commands; secrets in the clear.
struct ConnectionFormData {
  std::string name;
  DatabaseType type = DatabaseType::Postgresql;
  ConnectionConfig config;
  std::optional<std::string> group_id;
  std::optional<std::string> color;
  std::optional<std::string> icon;
  std::optional<bool> favorite;
  std::optional<bool> read_only;
  std::optional<std::string> notes;
  std::optional<std::vector<std::string>> tags;
};

// A partial update of the descriptive fields; absent keeps the stored value.
struct ConnectionPatchData {
  std::optional<std::string> name;
  std::optional<std::string> color;
  std::optional<std::string> icon;
  std::optional<bool> favorite;
  std::optional<bool> read_only;
  std::optional<std::string> notes;
  std::optional<std::vector<std::string>> tags;
};

// The argument of the test of an unsaved configuration.
struct TestConnectionRequest {
  std::string name;
  DatabaseType type = DatabaseType::Postgresql;
  ConnectionConfig config;
};

}  // namespace quillmere
