/*
 * Keeps the state of each connection in separate maps keyed by connection id: stored settings, the
 * live provider, a provider being closed, runtime info, tunnel guard and lease. Most methods are
 * one operation on one of these maps, so a caller that needs several to agree must order its calls
 * itself. Installing or removing a live provider ends with notify_connection_dropped, which lets
 * the installed callback discard what it derived from the previous provider. Facts about a
 * connection are put together on request from its stored settings and the access lookup.
 */
#include "providers/database/runtime/connection_pool.h"

#include "providers/database/factory.h"

namespace quillmere {

// `registry` is captured by reference and must outlive the returned builder and its copies,
// including those that make_sibling hands to other pools. The driver root is copied into the
// builder, which can be called repeatedly because it copies from the entry.
ProviderBuilder factory_provider_builder(std::string driver_root, const ProviderRegistry& registry) {
  return [driver_root = std::move(driver_root), &registry](const StoredConnectionEntry& entry,
                                                           const std::string& connection_string) {
    ProviderRequest request;
    request.driver_root = driver_root;
    request.database_type = entry.database_type;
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

// The sibling shares the builder, clock, options and emitter but starts without connections, and
// the dropped, stopper and access callbacks are not passed on. It is made by make_shared because
// insert_live relies on weak_from_this.
std::shared_ptr<ConnectionPool> ConnectionPool::make_sibling() const {
  auto sibling = std::make_shared<ConnectionPool>(builder_, clock_, options_);
  if (auto emitter = this->emitter()) sibling->set_emitter(std::move(emitter));
  return sibling;
}

void ConnectionPool::notify_connection_dropped(const std::string& connection_id) const {
  if (auto callback = connection_dropped_.get()) (*callback)(connection_id);
}

void ConnectionPool::stop_queries(const std::string& connection_id) const {
  if (auto stopper = query_stopper_.get()) (*stopper)(connection_id);
}

// Either side can make a connection read-only: stored settings that allow writes and a lookup row
// marked read-only give read-only. Without a row the connection id serves as the name.
ConnectionFacts ConnectionPool::connection_facts(const std::string& connection_id) const {
  const std::optional<StoredConnectionEntry> entry = stored_entry(connection_id);
  const std::optional<ConnectionAccessLookup> lookup = access_lookup_.get();
  const std::optional<ConnectionFacts> row = lookup ? (*lookup)(connection_id) : std::nullopt;
  return ConnectionFacts{row ? row->name : connection_id,
                         (entry && entry->config.read_only) || (row && row->read_only)};
}

std::optional<std::string> ConnectionPool::read_only_name(const std::string& connection_id) const {
  ConnectionFacts facts = connection_facts(connection_id);
  if (!facts.read_only) return std::nullopt;
  return std::move(facts.name);
}

void ConnectionPool::stop_all_statements(const std::string& connection_id) const {
  if (std::shared_ptr<QueryCanceller> canceller = canceller_for(connection_id)) canceller->stop_all();
}

// A live entry without a canceller falls through to the closing one, so statements still running
// on a provider that is being closed can be reached. The result may be null, which
// stop_all_statements checks.
std::shared_ptr<QueryCanceller> ConnectionPool::canceller_for(const std::string& connection_id) const {
  if (auto live = live_.get(connection_id); live && live->canceller) return live->canceller;
  if (auto closing = closing_.get(connection_id)) return closing->canceller;
  return nullptr;
}

std::chrono::milliseconds ConnectionPool::cancel_answer_bound(const std::string& connection_id) const {
  if (auto stored = stored_.get(connection_id)) return stored->config.cancel_answer_bound;
  return ProviderConnectionConfig{}.cancel_answer_bound;
}

void ConnectionPool::keep_closing(const std::string& connection_id, LiveProviderEntry entry) {
  closing_.put(connection_id, std::move(entry));
}

// Compares handles because a later close of the same connection may have put its own entry here;
// that one must stay.
void ConnectionPool::forget_closing(const std::string& connection_id, const ProviderHandle& handle) {
  closing_.take_if(connection_id, [&](const LiveProviderEntry& entry) { return entry.handle == handle; });
}

std::optional<LiveProviderEntry> ConnectionPool::live_entry(const std::string& connection_id) const {
  return live_.get(connection_id);
}

bool ConnectionPool::has_live(const std::string& connection_id) const {
  return live_.contains(connection_id);
}

std::vector<std::pair<std::string, LiveProviderEntry>> ConnectionPool::live_entries() const {
  return live_.snapshot();
}

void ConnectionPool::insert_live(const std::string& connection_id, ProviderHandle handle) {
  // `handle` must not be null. The canceller is fetched once under the handle's lock and kept
  // beside it, so canceller_for can hand it out later without taking that lock.
  std::shared_ptr<QueryCanceller> canceller = handle->lock()->query_canceller();
  // The pool owns the handle and the handle keeps this callback, so a shared pointer to the pool
  // would form a cycle and neither would be freed.
  handle->set_facts_source([pool = weak_from_this(), connection_id] {
    const std::shared_ptr<const ConnectionPool> held = pool.lock();
    return held ? held->connection_facts(connection_id) : ConnectionFacts{connection_id, false};
  });
  live_.put(connection_id, LiveProviderEntry{std::move(handle), std::move(canceller)});
  // Comes after the put, so a callback that asks for the live provider already sees the new one.
  // It runs for a first connection too, not just for a replacement.
  notify_connection_dropped(connection_id);
}

// The callback runs even when nothing was live. The removed entry goes to the caller, as nothing
// is closed here.
std::optional<LiveProviderEntry> ConnectionPool::remove_live(const std::string& connection_id) {
  std::optional<LiveProviderEntry> removed = live_.take(connection_id);
  notify_connection_dropped(connection_id);
  return removed;
}

// The callbacks run once all live entries are out of the map. Unlike remove_live, this also
// empties the tunnel guards.
std::vector<std::pair<std::string, LiveProviderEntry>> ConnectionPool::remove_all_live() {
  auto removed = live_.take_all();
  for (const auto& [connection_id, entry] : removed) notify_connection_dropped(connection_id);
  tunnel_guards_.take_all();
  return removed;
}

std::optional<ConnectionRuntimeInfo> ConnectionPool::runtime_state(const std::string& connection_id) const {
  return runtime_.get(connection_id);
}

std::vector<std::pair<std::string, ConnectionRuntimeInfo>> ConnectionPool::runtime_states() const {
  return runtime_.snapshot();
}

void ConnectionPool::forget_runtime(const std::string& connection_id) { runtime_.take(connection_id); }

std::optional<StoredConnectionEntry> ConnectionPool::stored_entry(const std::string& connection_id) const {
  return stored_.get(connection_id);
}

bool ConnectionPool::has_stored(const std::string& connection_id) const {
  return stored_.contains(connection_id);
}

// A new entry without a database override keeps the stored one: with "sales" stored, an entry
// without an override leaves "sales", while one with "hr" sets "hr". Clearing it takes
// set_database_override with no value.
void ConnectionPool::store_entry(const std::string& connection_id, StoredConnectionEntry entry) {
  stored_.upsert(
      connection_id, [&] { return entry; },
      [&](StoredConnectionEntry& stored) {
        // Taken out first, because the assignment below overwrites the whole entry.
        auto override_kept = std::move(stored.database_override);
        stored = std::move(entry);
        if (!stored.database_override) stored.database_override = std::move(override_kept);
      });
}

void ConnectionPool::forget_stored(const std::string& connection_id) { stored_.take(connection_id); }

void ConnectionPool::set_database_override(const std::string& connection_id,
                                           std::optional<std::string> database) {
  stored_.update(connection_id, [&](StoredConnectionEntry* stored) {
    if (stored) stored->database_override = std::move(database);
  });
}

void ConnectionPool::set_connection_string(const std::string& connection_id, std::string connection_string) {
  stored_.update(connection_id, [&](StoredConnectionEntry* stored) {
    if (!stored) return;
    // Must come before the assignment, after which the old text can no longer be reached from
    // here.
    wipe_text(stored->connection_string);
    stored->connection_string = std::move(connection_string);
  });
}

std::shared_ptr<TunnelGuard> ConnectionPool::tunnel_guard(const std::string& connection_id) const {
  return tunnel_guards_.get(connection_id).value_or(nullptr);
}

// A null guard removes the entry instead of being stored.
void ConnectionPool::keep_tunnel_guard(const std::string& connection_id, std::shared_ptr<TunnelGuard> guard) {
  if (guard) {
    tunnel_guards_.put(connection_id, std::move(guard));
  } else {
    tunnel_guards_.take(connection_id);
  }
}

std::optional<std::string> ConnectionPool::lease_holder(const std::string& connection_id) const {
  return leases_.get(connection_id);
}

// Neither this nor release_lease compares session ids, so the callers decide whose lease counts.
void ConnectionPool::lease(const std::string& connection_id, std::string session_id) {
  leases_.put(connection_id, std::move(session_id));
}

void ConnectionPool::release_lease(const std::string& connection_id) { leases_.take(connection_id); }

}  // namespace quillmere
