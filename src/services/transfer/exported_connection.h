#pragma once

#include <optional>
#include <string>
#include <vector>

#include "domain/connections/connection.h"
#include "support/json/json.h"

namespace quillmere {

// One connection element of an export payload as the import reads it: every member may be absent
// (a JSON null counts as absent); the import decides which ones it needs.
struct ExportedConnection {
  std::optional<std::string> name;
  std::optional<DatabaseType> type;
  std::optional<ConnectionConfig> config;  // secrets in the clear
  std::optional<std::string> group_id;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> color;
  std::optional<std::string> icon;
  bool favorite = false;
  std::optional<std::string> notes;
};

// The element written for a stored connection whose configuration is unsealed: "name", "type",
// "config" and "favorite" always, the others only when set. Its id, read-only flag, status, order
// and times stay behind.
Json exported_connection_to_value(const Connection& connection);

// Reads one element; none when it is not a usable record (not an object, a member of the wrong
// type, an unknown database type, a configuration its reader refuses). Unknown members are ignored.
std::optional<ExportedConnection> read_exported_connection(const Json& element);

}  // namespace quillmere
