/*
 * Turns stored connection entries into providers through the factory, and creates sibling pools
 * and passes on dropped-connection notices for ConnectionPool.
 */
#include "providers/database/utils/connection_pool.h"

#include "providers/database/factory.h"

namespace quillmere {

ProviderBuilder factory_provider_builder(std::string driver_root, const ProviderRegistry& registry) {
  return [driver_root = std::move(driver_root), &registry](const StoredConnectionEntry& entry,
                                                           const std::string& connection_string) {
    ProviderRequest request;
    request.driver_root = driver_root;
    request.database_type = entry.database_type;
    // The address comes from the argument, not from entry.connection_string, so a rebuild can go
    // through a reopened tunnel. The entry's database_override takes no part in the request.
    request.connection_string = connection_string;
    request.config = entry.config;
    request.oracle_client_dir = entry.oracle_client_dir;
    request.oracle_client_major = entry.oracle_client_major;
    request.oracle_allow_legacy_auth = entry.oracle_allow_legacy_auth;
    return create_provider(registry, std::move(request));
  };
}

ConnectionPool::ConnectionPool(ProviderBuilder builder, std::shared_ptr<const Clock> clock,
                               PoolOptions options)
    : builder_(std::move(builder)), clock_(std::move(clock)), options_(options) {}

std::shared_ptr<ConnectionPool> ConnectionPool::make_sibling() const {
  auto sibling = std::make_shared<ConnectionPool>(builder_, clock_, options_);
  // The dropped-connection callback is not copied, so closes in the sibling never reach caches
  // keyed by this pool's connections.
  if (auto emitter = this->emitter()) sibling->set_emitter(std::move(emitter));
  return sibling;
}

void ConnectionPool::notify_connection_dropped(const std::string& connection_id) const {
  // Runs on the caller's thread under whatever locks it holds; pool_close holds the operation lock
  // here. Before a callback is set, drops pass silently.
  if (auto callback = connection_dropped_.get()) (*callback)(connection_id);
}

}  // namespace quillmere
