/*
 * Turns a provider's configuration into pool settings, copying the connection counts as given,
 * since ClientPool::open clamps them.
 */
#include "providers/database/runtime/client_pool.h"

namespace quillmere {

ClientPoolSettings client_pool_settings(const ProviderConnectionConfig& config,
                                        IdleProbeThreshold threshold) {
  using std::chrono::milliseconds;
  ClientPoolSettings settings;
  settings.min_connections = config.min_connections;
  settings.max_connections = config.max_connections;
  settings.acquire_timeout = config.acquire_timeout;
  // An absent limit becomes 600 s, stored as 600000 ms, so pools configured here do expire idle
  // connections; max_lifetime likewise falls back to 1800 s.
  settings.idle_timeout = milliseconds(config.idle_timeout.value_or(std::chrono::seconds(600)));
  settings.max_lifetime = milliseconds(config.max_lifetime.value_or(std::chrono::seconds(1800)));
  settings.validate_on_borrow = config.validate_on_borrow;
  settings.idle_probe_threshold = std::move(threshold);
  return settings;
}

}  // namespace quillmere
