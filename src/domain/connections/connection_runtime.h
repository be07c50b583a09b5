#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/json/json.h"
#include "support/time/utc_datetime.h"

namespace quillmere {

// The codes are sent to the front end; never renumber them.
enum class ConnectionState : std::uint8_t {
  Idle = 0,
  Connecting = 1,
  Connected = 2,
  Reconnecting = 3,
  Error = 4,
  Disconnected = 5,
};

// "idle", "connecting", "connected", "reconnecting", "error", "disconnected".
std::string_view connection_state_name(ConnectionState state);

// Who caused a state change; sent as the status event's origin.
enum class StatusOrigin : std::uint8_t {
  System = 0,
  User = 1,
  Api = 2,
  Scheduler = 3,
  HealthCheck = 4,
};

// "system", "user", "api", "scheduler", "health-check".
std::string_view status_origin_name(StatusOrigin origin);

// What the core knows about one connection's liveness, kept by the pool per connection id.
struct ConnectionRuntimeInfo {
  std::string connection_id;
  ConnectionState state = ConnectionState::Idle;
  std::uint64_t state_version = 0;  // counts state changes and every recorded error
  std::uint32_t attempt_count = 0;  // connect and rebuild attempts
  std::optional<UtcDateTime> lease_expiry;
  std::optional<UtcDateTime> last_ping;  // the last successful heartbeat ping
  std::optional<std::string> error_message;
  std::uint32_t retry_count = 0;           // heartbeat-scheduled reconnects since the last success
  std::uint32_t consecutive_failures = 0;  // failed heartbeat pings in a row
  std::optional<UtcDateTime> next_retry_at;
  UtcDateTime created_at;
  UtcDateTime updated_at;
};

// A record in state idle, every counter 0, every optional absent, created and updated `now`.
ConnectionRuntimeInfo runtime_info_new(std::string connection_id, UtcDateTime now);
// Clears the heartbeat's retry data.
void runtime_mark_success(ConnectionRuntimeInfo& info, UtcDateTime now);
// Lease expiry = now + `lease`.
void runtime_set_deadline(ConnectionRuntimeInfo& info, std::chrono::milliseconds lease, UtcDateTime now);
// State error with `message`; the version moves also when the state already was error.
void runtime_set_error(ConnectionRuntimeInfo& info, std::string message, UtcDateTime now);

// {connectionId, state, stateVersion, attemptCount, leaseExpiry?, lastPing?, errorMessage?,
// retryCount, consecutiveFailures, nextRetryAt?, createdAt, updatedAt}.
Json connection_runtime_info_to_json(const ConnectionRuntimeInfo& info);

// One "conn://status" event.
struct ConnectionStatusEvent {
  std::string connection_id;
  ConnectionState state = ConnectionState::Idle;
  std::uint64_t state_version = 0;
  std::optional<UtcDateTime> lease_expiry;
  std::uint32_t attempt = 0;
  StatusOrigin origin = StatusOrigin::System;
  UtcDateTime timestamp;
  std::optional<std::string> error_message;
};

// The event reporting `info` as it is now; the time stamp is set when it is sent.
ConnectionStatusEvent status_event_of(const ConnectionRuntimeInfo& info, StatusOrigin origin);

// {connectionId, state, stateVersion, leaseExpiry?, attempt, origin, ts, errorMessage?}.
Json connection_status_event_to_json(const ConnectionStatusEvent& event);

}  // namespace quillmere
