#include "support/tds_peer_connection_config.h"

#include <nlohmann/json.hpp>

namespace quillmere::testing {

Json tds_peer_connection_config(std::uint16_t port) {
  return {{"type", "mssql"},
          {"host", "127.0.0.1"},
          {"port", port},
          {"database", "qm"},
          {"ssl", {{"mode", "disable"}}},
          {"auth", {{"type", "password"}, {"username", "qm"}, {"password", "qmpass"}}}};
}

}  // namespace quillmere::testing
