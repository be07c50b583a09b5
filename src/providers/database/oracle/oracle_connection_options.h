#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "domain/connections/connection_config.h"

namespace quillmere {

// The Oracle provider options of the configuration's options map; any other value gives the default.
bool read_oracle_allow_legacy_auth(const ConnectionConfig& config);              // default false
std::uint32_t read_oracle_instant_client_major(const ConnectionConfig& config);  // 19, 11 or 23 (default)
std::optional<std::string> read_oracle_instant_client_dir(const ConnectionConfig& config);

}  // namespace quillmere
