#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "domain/database/column_descriptor.h"
#include "domain/database/metadata_answer.h"

namespace quillmere {

class ConnectionPool;

// A metadata answer with where it was read: `pinned` when it came from the connection's own
// provider while a transaction was open on it, so it may show uncommitted changes and must not
// be shared beyond the caller.
template <class T>
struct MetadataLoad {
  MetadataAnswer<T> answer;
  bool pinned = false;
};

// How the column registry reaches one connection's database for table metadata, without holding
// a provider or the pool. Shared between the registry and any load in progress. The loads block
// (they call the provider) and run on task pool threads; live_provider only looks.
class MetadataSource {
 public:
  virtual ~MetadataSource() = default;

  // The table's column descriptors; throws the pool's or the provider's AppError.
  virtual MetadataLoad<ColumnDescriptor> load_columns(const std::string& database,
                                                      const std::string& table) = 0;
  // The table's primary-key column names; throws like load_columns.
  virtual MetadataLoad<std::string> load_primary_key(const std::string& database,
                                                     const std::string& table) = 0;
  // An identity of the connection's live provider handle: equal for the same handle, different
  // for any other handle alive at the same time; none when there is no live handle (or no pool).
  virtual std::optional<std::uint64_t> live_provider() const = 0;
};

// The source over the connection pool. It keeps only a weak reference, so it never keeps the
// pool alive; once the pool is gone every load throws CONN_008 "Connection pool is no longer
// available". A load is a core read (lease_provider): on a clone of the provider unless it finds
// the provider free with a transaction open, then on the locked provider (pinned).
std::shared_ptr<MetadataSource> pool_metadata_source(std::weak_ptr<ConnectionPool> pool,
                                                     std::string connection_id);

}  // namespace quillmere
