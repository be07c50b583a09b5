/*
 * Settles, on a detached thread, what becomes of a connection's cached columns after a cancelled
 * statement. The spawning call captures the live provider handle and one deadline; the task waits
 * first for the cancel to finish and then for the provider's lock, both against that deadline.
 * Running out of time drops the cache with a generation bump, a replaced connection drops it
 * without one, and otherwise the statement's classification is handed to the registry.
 */
#include "services/database/execute/post_cancel_check.h"

#include <chrono>
#include <thread>

#include "providers/database/runtime/column_registry.h"
#include "providers/database/runtime/connection_pool.h"
#include "services/database/database_service.h"
#include "support/runtime/detached_threads.h"

namespace quillmere {
namespace {

using Instant = std::chrono::steady_clock::time_point;

// The pointer serves only for identity comparison; it does not keep the provider alive.
LockedProvider* live_handle(ConnectionPool& pool, const std::string& connection_id) {
  auto live = pool.live_entry(connection_id);
  return live ? live->handle.get() : nullptr;
}

// The deadline passed: nothing known of the connection can be trusted.
void end_stale(ColumnRegistry& registry, const std::string& connection_id) {
  column_registry_bump_generation(registry, connection_id);
  column_registry_forget_connection(registry, connection_id);
}

// The lock is tried before the clock is read, so even a deadline already past gets one attempt.
std::optional<ProviderLock> lock_until(LockedProvider& handle, Instant deadline) {
  while (true) {
    if (auto lock = handle.try_lock()) return lock;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void post_cancel_check_task(const std::shared_ptr<DatabaseService>& service, const std::string& connection_id,
                            const std::string& sql, const std::optional<CancelToken>& cancel_done,
                            const ProviderHandle& spawned_with, Instant deadline) {
  ColumnRegistry& registry = service->registry();
  ConnectionPool& pool = service->pool();
  if (cancel_done) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Past the deadline `left` is negative, say -20 ms; the clamp turns that into a wait of zero.
    if (!cancel_done->fired() && !cancel_done->wait_for(std::max(left, std::chrono::milliseconds(0)))) {
      return end_stale(registry, connection_id);
    }
  }
  // The null test must come first: with no live entry now or at spawn, two nulls would compare
  // equal and the dereference below would fail.
  if (!spawned_with || live_handle(pool, connection_id) != spawned_with.get()) {
    return column_registry_forget_connection(registry, connection_id);
  }
  std::optional<ProviderLock> provider = lock_until(*spawned_with, deadline);
  if (!provider) return end_stale(registry, connection_id);
  // Compared again because the connection may have been replaced during the wait for the lock.
  if (live_handle(pool, connection_id) != spawned_with.get()) {
    provider.reset();
    return column_registry_forget_connection(registry, connection_id);
  }
  try {
    (*provider)->ping();  // its answer changes nothing; it lets a broken session show itself
  } catch (...) {
  }
  const StatementClassification classification = (*provider)->classify_statement(sql);
  column_registry_after_statement(registry, connection_id, true, classification.is_read_only,
                                  classification.kind);
}

}  // namespace

void spawn_post_cancel_check(std::shared_ptr<DatabaseService> service, std::string connection_id,
                             std::string sql, std::optional<CancelToken> cancel_done) {
  auto live = service->pool().live_entry(connection_id);
  ProviderHandle spawned_with = live ? live->handle : nullptr;
  // The clock starts here, so thread start-up counts against the deadline. This must precede the
  // capture below, which moves `service` away and keeps it alive for the task.
  const Instant deadline = std::chrono::steady_clock::now() + service->post_cancel_deadline();
  start_detached_thread([service = std::move(service), connection_id = std::move(connection_id),
                         sql = std::move(sql), cancel_done = std::move(cancel_done),
                         spawned_with = std::move(spawned_with), deadline] {
    post_cancel_check_task(service, connection_id, sql, cancel_done, spawned_with, deadline);
  });
}

}  // namespace quillmere
