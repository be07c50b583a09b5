#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "domain/database/provider_handle.h"

namespace quillmere {

// The providers on which one turn's tool statements reach the turn's database where the
// connection's own provider cannot (DatabaseProvider::clone_in_database). The last one made is
// kept for the turn, so its statements reuse its connections; it closes when the turn's tools
// let go of it. Thread-safe.
class TurnDatabases {
 public:
  // The clone of `held` (the connection's provider, under its lock) in `database`, or null when
  // statements on `held` run there already. Made once per provider and database. Throws the
  // clone's connect failure.
  ProviderHandle in_database(DatabaseProvider& held, const std::string& database);

 private:
  std::mutex mutex_;
  const DatabaseProvider* source_ = nullptr;
  std::string database_;
  ProviderHandle clone_;
};

}  // namespace quillmere
