#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/connections/connection_config.h"
#include "support/time/utc_datetime.h"

namespace quillmere {

// One stored connection, built from a connections row; only ever written to JSON.
struct Connection {
  std::string id;
  std::string name;
  DatabaseType type = DatabaseType::Postgresql;  // the row's database_type, not config.type
  ConnectionConfig config;
  std::optional<std::string> group_id;
  std::optional<std::string> color;
  std::optional<std::string> icon;
  bool favorite = false;
  bool read_only = false;
  std::optional<UtcDateTime> last_connected;
  std::optional<std::string> notes;
  std::optional<std::vector<std::string>> tags;  // connection tag ids
  ConnectionStatus status = ConnectionStatus::Inactive;
  std::int32_t order_index = 0;
  UtcDateTime created_at{};
  UtcDateTime updated_at{};

  bool operator==(const Connection&) const = default;
};

}  // namespace quillmere
