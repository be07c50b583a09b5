/*
 * Changes connections' runtime records and sends the matching status events. A change runs in a
 * callback inside the pool's record update, which also builds the event from the changed record;
 * the event is sent after that update has returned, so no emitter runs inside it.
 */
#include "providers/database/runtime/pool_status.h"

#include <nlohmann/json.hpp>

#include "domain/events/event_emitter.h"

namespace quillmere {

namespace {

// Changes the record of `connection_id` (made when absent) and answers the event describing it.
template <class F>
ConnectionStatusEvent change_record(ConnectionPool& pool, const std::string& connection_id,
                                    StatusOrigin origin, F&& change) {
  const UtcDateTime now = pool.clock().now();
  return pool.upsert_runtime(
      connection_id, [&] { return runtime_info_new(connection_id, now); },
      [&](ConnectionRuntimeInfo& info) {
        // The change comes first, so the event carries the new state and version. Building it in
        // the same update keeps another thread's change from slipping in between.
        change(info, now);
        return status_event_of(info, origin);
      });
}

}  // namespace

void pool_set_state(ConnectionPool& pool, const std::string& connection_id, ConnectionState state,
                    StatusOrigin origin) {
  auto event = change_record(pool, connection_id, origin, [&](ConnectionRuntimeInfo& info, UtcDateTime now) {
    // A repeated state leaves version and time alone, yet the event below still goes out, as when
    // record_alive has already set connected and pool_mark_connected then reports it.
    if (info.state == state) return;
    info.state = state;
    info.state_version += 1;
    info.updated_at = now;
  });
  emit_connection_status(pool, std::move(event));
}

void pool_set_error(ConnectionPool& pool, const std::string& connection_id, std::string message) {
  auto event = change_record(
      pool, connection_id, StatusOrigin::System,
      [&](ConnectionRuntimeInfo& info, UtcDateTime now) { runtime_set_error(info, message, now); });
  // Moved only now, because the callback above reads message by reference.
  event.error_message = std::move(message);
  emit_connection_status(pool, std::move(event));
}

void pool_mark_connected(ConnectionPool& pool, const std::string& connection_id) {
  const UtcDateTime now = pool.clock().now();
  pool.update_runtime(connection_id, [&](ConnectionRuntimeInfo* info) {
    if (!info) return;
    runtime_mark_success(*info, now);
    runtime_set_deadline(*info, pool.options().lease_duration, now);
  });
  // Creates the record when there was none; the update above has then done nothing, so no lease
  // was renewed.
  pool_set_state(pool, connection_id, ConnectionState::Connected, StatusOrigin::System);
}

void pool_mark_connection_lost(ConnectionPool& pool, const std::string& connection_id, std::string message) {
  const UtcDateTime now = pool.clock().now();
  auto event = pool.update_runtime(connection_id,
                                   [&](ConnectionRuntimeInfo* info) -> std::optional<ConnectionStatusEvent> {
                                     // Checked and changed in one update: when two callers report
                                     // the same loss, the first moves the record to error and the
                                     // second gets no event.
                                     if (!info || info->state != ConnectionState::Connected)
                                       return std::nullopt;
                                     runtime_set_error(*info, message, now);
                                     return status_event_of(*info, StatusOrigin::System);
                                   });
  if (!event) return;
  event->error_message = std::move(message);
  emit_connection_status(pool, std::move(*event));
}

void emit_connection_status(const ConnectionPool& pool, ConnectionStatusEvent event) {
  auto emitter = pool.emitter();
  if (!emitter) return;
  event.timestamp = pool.clock().now();
  emitter->emit(AppEvent::StatusChanged, connection_status_event_to_json(event));
}

std::optional<ConnectionRuntimeInfo> pool_runtime_state_get(const ConnectionPool& pool,
                                                            const std::string& connection_id) {
  return pool.runtime_state(connection_id);
}

}  // namespace quillmere
