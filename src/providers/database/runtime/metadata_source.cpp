/*
 * Reads a table's columns and primary key through the provider the pool gives for the connection
 * at that moment. Both loads go through run, which gets the handle and lease terms from the pool,
 * lets the pool go, and only then leases the provider and queries it. No provider is kept between
 * calls, so each load asks the pool again.
 */
#include "providers/database/runtime/metadata_source.h"

#include <utility>

#include "providers/database/runtime/connection_pool.h"
#include "providers/database/runtime/pool_provider.h"
#include "providers/database/runtime/provider_lease.h"
#include "support/error/app_error.h"

namespace quillmere {

namespace {

class PoolMetadataSource : public MetadataSource {
 public:
  PoolMetadataSource(std::weak_ptr<ConnectionPool> pool, std::string connection_id)
      : pool_(std::move(pool)), connection_id_(std::move(connection_id)) {}

  MetadataLoad<ColumnDescriptor> load_columns(const std::string& database,
                                              const std::string& table) override {
    return run<ColumnDescriptor>(
        [&](DatabaseProvider& provider) { return provider.load_column_descriptors(database, table); });
  }

  MetadataLoad<std::string> load_primary_key(const std::string& database, const std::string& table) override {
    return run<std::string>(
        [&](DatabaseProvider& provider) { return provider.get_primary_key_columns(database, table); });
  }

  std::optional<std::uint64_t> live_provider() const override {
    const std::shared_ptr<ConnectionPool> pool = pool_.lock();
    if (!pool) return std::nullopt;
    const std::optional<LiveProviderEntry> live = pool->live_entry(connection_id_);
    // An entry may be there without a handle, which counts as not live.
    if (!live || !live->handle) return std::nullopt;
    // The handle's address: unique among the handles alive at one time.
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(live->handle.get()));
  }

 private:
  template <class T, class Query>
  MetadataLoad<T> run(Query&& query) {
    // Declared outside the block below so that the handle outlives the pool reference and stays
    // valid for the lease.
    ProviderHandle handle;
    LeaseTerms terms;
    {
      // The strong reference ends with this block; held through the query, it could keep the pool
      // alive for as long as the database takes to answer.
      const std::shared_ptr<ConnectionPool> pool = pool_.lock();
      if (!pool) throw AppError(AppErrorKind::CONN_008, "Connection pool is no longer available");
      handle = pool_get_provider(*pool, connection_id_);
      terms = core_read_terms(*pool, connection_id_);
    }
    ProviderLease provider = lease_provider(handle, terms);
    MetadataAnswer<T> answer = query(*provider);
    // pinned() is read while the lease still exists; the lease ends only after the result is
    // built.
    return {std::move(answer), provider.pinned()};
  }

  const std::weak_ptr<ConnectionPool> pool_;
  const std::string connection_id_;
};

}  // namespace

std::shared_ptr<MetadataSource> pool_metadata_source(std::weak_ptr<ConnectionPool> pool,
                                                     std::string connection_id) {
  return std::make_shared<PoolMetadataSource>(std::move(pool), std::move(connection_id));
}

}  // namespace quillmere
