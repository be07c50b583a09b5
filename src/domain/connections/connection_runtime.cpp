/*
 * Updates and reports the liveness record of a connection. The update functions change the
 * caller's record in place, with the time passed in and no locking of their own, and
 * status_event_of copies a record into an event that is then turned into JSON. Of these helpers
 * only runtime_set_error changes the state and its version, so code that sets the state directly
 * must advance the version itself.
 */
#include "domain/connections/connection_runtime.h"

#include <nlohmann/json.hpp>

namespace quillmere {

std::string_view connection_state_name(ConnectionState state) {
  // There is no default case, so a compiler can warn when a new state is left unhandled. A value
  // outside the enum ends up as "disconnected".
  switch (state) {
    case ConnectionState::Idle:
      return "idle";
    case ConnectionState::Connecting:
      return "connecting";
    case ConnectionState::Connected:
      return "connected";
    case ConnectionState::Reconnecting:
      return "reconnecting";
    case ConnectionState::Error:
      return "error";
    case ConnectionState::Disconnected:
      break;
  }
  return "disconnected";
}

std::string_view status_origin_name(StatusOrigin origin) {
  switch (origin) {
    case StatusOrigin::System:
      return "system";
    case StatusOrigin::User:
      return "user";
    case StatusOrigin::Api:
      return "api";
    case StatusOrigin::Scheduler:
      return "scheduler";
    // Shares the final return, so a value outside the enum also gives "health-check".
    case StatusOrigin::HealthCheck:
      break;
  }
  return "health-check";
}

ConnectionRuntimeInfo runtime_info_new(std::string connection_id, UtcDateTime now) {
  ConnectionRuntimeInfo info;
  info.connection_id = std::move(connection_id);
  info.created_at = now;
  info.updated_at = now;
  return info;
}

// Touches neither state, state_version nor error_message; a caller that moves the record to
// connected has to set those itself.
void runtime_mark_success(ConnectionRuntimeInfo& info, UtcDateTime now) {
  info.retry_count = 0;
  info.consecutive_failures = 0;
  info.next_retry_at.reset();
  info.updated_at = now;
}

void runtime_set_deadline(ConnectionRuntimeInfo& info, std::chrono::milliseconds lease, UtcDateTime now) {
  // Replaces any earlier expiry instead of adding to it: a lease of 30000 ms ends 30 seconds after
  // now, whatever was set before.
  info.lease_expiry = now + lease;
  info.updated_at = now;
}

void runtime_set_error(ConnectionRuntimeInfo& info, std::string message, UtcDateTime now) {
  info.state = ConnectionState::Error;
  info.error_message = std::move(message);
  // Two errors in a row take the version from 4 to 6, so the second message can be told from the
  // first although the state stayed Error.
  info.state_version += 1;
  info.updated_at = now;
}

// The error_message of the event stays absent even when the record has one; a caller that wants
// the text sent must set it.
ConnectionStatusEvent status_event_of(const ConnectionRuntimeInfo& info, StatusOrigin origin) {
  ConnectionStatusEvent event;
  event.connection_id = info.connection_id;
  event.state = info.state;
  event.state_version = info.state_version;
  event.lease_expiry = info.lease_expiry;
  event.attempt = info.attempt_count;
  event.origin = origin;
  return event;
}

Json connection_status_event_to_json(const ConnectionStatusEvent& event) {
  Json body = Json::object();
  body["connectionId"] = event.connection_id;
  body["state"] = connection_state_name(event.state);
  body["stateVersion"] = event.state_version;
  // Event times go through the _z formatter, whereas connection_runtime_info_to_json uses the
  // plain one; swapping them could change the text that is sent.
  if (event.lease_expiry) body["leaseExpiry"] = utc_datetime_to_rfc3339_z(*event.lease_expiry);
  body["attempt"] = event.attempt;
  body["origin"] = status_origin_name(event.origin);
  body["ts"] = utc_datetime_to_rfc3339_z(event.timestamp);
  if (event.error_message) body["errorMessage"] = *event.error_message;
  return body;
}

Json connection_runtime_info_to_json(const ConnectionRuntimeInfo& info) {
  // Leaves the key out when the time is absent, so a reader has to test for the key, not for null.
  const auto optional_time = [](Json& body, const char* key, const std::optional<UtcDateTime>& time) {
    if (time) body[key] = utc_datetime_to_rfc3339(*time);
  };
  Json body = Json::object();
  body["connectionId"] = info.connection_id;
  body["state"] = connection_state_name(info.state);
  body["stateVersion"] = info.state_version;
  body["attemptCount"] = info.attempt_count;
  optional_time(body, "leaseExpiry", info.lease_expiry);
  optional_time(body, "lastPing", info.last_ping);
  if (info.error_message) body["errorMessage"] = *info.error_message;
  body["retryCount"] = info.retry_count;
  body["consecutiveFailures"] = info.consecutive_failures;
  optional_time(body, "nextRetryAt", info.next_retry_at);
  body["createdAt"] = utc_datetime_to_rfc3339(info.created_at);
  body["updatedAt"] = utc_datetime_to_rfc3339(info.updated_at);
  return body;
}

}  // namespace quillmere
