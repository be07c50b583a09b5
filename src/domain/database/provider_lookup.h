#pragma once

#include <string>

#include "domain/database/provider_handle.h"

namespace quillmere {

// Finds the live provider of a connection, for services that need nothing else of the pool.
// Thread-safe; blocks while the provider is (re)built.
class ProviderLookup {
 public:
  virtual ~ProviderLookup() = default;
  // Throws AppError (CONN_002 for an unknown connection) when none can be had.
  virtual ProviderHandle get_provider(const std::string& connection_id) = 0;
};

}  // namespace quillmere
