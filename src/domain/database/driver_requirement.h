#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillmere {

// A native client library a provider loads at run time.
struct DriverRequirement {
  // Also the name shown in messages, e.g. "oracle-instantclient".
  std::string driver_namespace;
  // Environment variables whose directories may hold the library, searched in this order.
  std::vector<std::string> env_vars;
  // The file names that count as the library.
  std::vector<std::string> library_files;
  std::uint32_t version = 0;
  // A downloaded copy has its quarantine mark cleared after installation.
  bool clear_quarantine = false;
  // The environment variables are searched only when this is set.
  bool search_environment = false;

  bool operator==(const DriverRequirement&) const = default;
};

}  // namespace quillmere
