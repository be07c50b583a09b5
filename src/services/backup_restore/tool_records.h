#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillmere {

// How a kind's tool is to be found.
enum class PathMode : std::uint8_t { AutoDetect = 0, CustomPath = 1, AppManaged = 2 };

// One tool configuration as the front end sends and lists it.
struct CliToolConfig {
  std::string database_type;  // as the front end names the kind; not checked
  PathMode path_mode = PathMode::AutoDetect;
  std::optional<std::string> custom_path;
};

// Whether the kind's primary tool is new enough for the server.
struct ToolVersionCheck {
  bool compatible = true;
  std::optional<std::string> client_version;
  std::optional<std::string> server_version;  // the argument, unchanged
  std::optional<std::string> message;         // what to install, when not compatible
};

}  // namespace quillmere
