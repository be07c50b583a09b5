#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "domain/database/provider_handle.h"
#include "providers/database/runtime/provider_lease.h"

namespace quillmere {

// The providers on which one turn's tool statements reach the turn's database where the
// connection's own provider cannot (DatabaseProvider::clone_in_database). The last one made is
// kept for the turn, so its statements reuse its connections; it closes when the turn's tools
// let go of it. Thread-safe.
class TurnDatabases {
 public:
  // The clone of the provider behind `source` (the connection's handle) in `database`, or null
  // when statements on that provider run there already. Made once per handle and database, from
  // the provider leased as a core read on `terms` (lease_provider): a turn never waits behind the
  // user's statement for it past their deadline. Throws the lease's and the clone's failures.
  ProviderHandle in_database(const ProviderHandle& source, const std::string& database,
                             const LeaseTerms& terms);

 private:
  std::mutex mutex_;  // guards the members below
  // A handle rebuilt since (a reconnect) gets a clone of its own.
  std::weak_ptr<LockedProvider> source_;
  std::string database_;
  ProviderHandle clone_;
};

}  // namespace quillmere
