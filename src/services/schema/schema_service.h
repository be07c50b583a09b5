#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "domain/database/database_schema.h"
#include "domain/database/provider_lookup.h"
#include "providers/database/runtime/clock.h"

namespace quillmere {

class DatabaseProvider;

// Whole database schemas, cached in memory per connection and database for a fixed time. One
// per process, shared by the schema commands and any part of the core that needs a schema.
// Thread-safe: lookups share the cache lock, stores and removals take it alone, and no cache lock
// is held while a provider loads. Nothing else invalidates entries: a changed schema shows once
// the entry expires or the front end refreshes or clears it.
class SchemaService {
 public:
  static constexpr std::int64_t kTimeToLiveSeconds = 300;

  SchemaService(std::shared_ptr<ProviderLookup> providers, std::shared_ptr<const Clock> clock);

  // From the cache while the entry is younger than the time to live, else loaded and stored.
  // Throws CONN_002 "Failed to get connection: ..." and SCHEMA_009 "Failed to fetch schema: ...".
  DatabaseSchema get_for_database(const std::string& connection_id, const std::string& database);
  // The schema of `database` read from `provider`, which the caller holds, past the cache: for a
  // provider outside the pool (a clone whose statements run in another database). Throws
  // SCHEMA_009 as get_for_database does.
  static DatabaseSchema load_from(DatabaseProvider& provider, const std::string& connection_id,
                                  const std::string& database);
  // Drops the entry, then loads as get_for_database.
  DatabaseSchema refresh_for_database(const std::string& connection_id, const std::string& database);
  // No connection: everything; a connection and a database: that entry; a connection alone:
  // every database of it. Never fails.
  void clear_cache(const std::optional<std::string>& connection_id,
                   const std::optional<std::string>& database);

 private:
  struct Entry {
    DatabaseSchema schema;
    std::int64_t stored_at = 0;  // Unix seconds
  };

  std::int64_t now_seconds() const;

  const std::shared_ptr<ProviderLookup> providers_;
  const std::shared_ptr<const Clock> clock_;
  mutable std::shared_mutex mutex_;  // guards cache_
  std::unordered_map<std::string, Entry> cache_;
};

}  // namespace quillmere
