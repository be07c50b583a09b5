#include "providers/database/runtime/connection_runtime.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quillmere {
namespace {

using namespace std::chrono_literals;

const UtcDateTime kT0 = UtcDateTime{} + std::chrono::hours(24 * 365 * 50);

TEST(ConnectionRuntime, NewRecordIsIdleAndEmpty) {
  auto info = runtime_info_new("c1", kT0);
  EXPECT_EQ(info.state, ConnectionState::Idle);
  EXPECT_EQ(info.state_version, 0u);
  EXPECT_FALSE(info.lease_expiry || info.last_ping || info.error_message || info.next_retry_at);
  EXPECT_EQ(info.created_at, kT0);
}

TEST(ConnectionRuntime, EverySetErrorMovesTheVersion) {
  auto info = runtime_info_new("c1", kT0);
  runtime_set_error(info, "a", kT0);
  runtime_set_error(info, "b", kT0 + 1s);
  EXPECT_EQ(info.state, ConnectionState::Error);
  EXPECT_EQ(info.state_version, 2u);
  EXPECT_EQ(info.error_message, "b");
  EXPECT_EQ(info.updated_at, kT0 + 1s);
}

TEST(ConnectionRuntime, MarkSuccessClearsRetryDataAndDeadlineSetsLease) {
  auto info = runtime_info_new("c1", kT0);
  info.retry_count = 3;
  info.consecutive_failures = 2;
  info.next_retry_at = kT0;
  runtime_mark_success(info, kT0);
  runtime_set_deadline(info, 3600000ms, kT0);
  EXPECT_EQ(info.retry_count, 0u);
  EXPECT_EQ(info.consecutive_failures, 0u);
  EXPECT_FALSE(info.next_retry_at);
  EXPECT_EQ(info.lease_expiry, kT0 + 1h);
}

TEST(ConnectionRuntime, StatusEventJsonKeepsKeyOrderAndOmitsAbsentFields) {
  ConnectionStatusEvent event;
  event.connection_id = "c1";
  event.state = ConnectionState::Reconnecting;
  event.state_version = 7;
  event.attempt = 2;
  event.origin = StatusOrigin::HealthCheck;
  event.timestamp = UtcDateTime{} + 1500ms;
  EXPECT_EQ(connection_status_event_to_json(event).dump(),
            R"({"connectionId":"c1","state":"reconnecting","stateVersion":7,"attempt":2,)"
            R"("origin":"health-check","ts":"1970-01-01T00:00:01.500Z"})");
  event.lease_expiry = UtcDateTime{};
  event.error_message = "boom";
  EXPECT_EQ(connection_status_event_to_json(event).dump(),
            R"({"connectionId":"c1","state":"reconnecting","stateVersion":7,)"
            R"("leaseExpiry":"1970-01-01T00:00:00Z","attempt":2,"origin":"health-check",)"
            R"("ts":"1970-01-01T00:00:01.500Z","errorMessage":"boom"})");
}

}  // namespace
}  // namespace quillmere
