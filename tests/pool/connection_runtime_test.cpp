/*
 * Pins the exact JSON text of a connection status event, with and without its optional fields, so
 * that a renamed key, a changed order or a null written for an absent field fails the test.
 */
#include "domain/connections/connection_runtime.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quillmere {
namespace {

using namespace std::chrono_literals;

TEST(ConnectionRuntime, StatusEventJsonKeepsKeyOrderAndOmitsAbsentFields) {
  ConnectionStatusEvent event;
  event.connection_id = "c1";
  event.state = ConnectionState::Reconnecting;
  event.state_version = 7;
  event.attempt = 2;
  event.origin = StatusOrigin::HealthCheck;
  // A default UtcDateTime is the epoch, so 1500 ms prints as 00:00:01.500Z; the whole-second
  // expiry set below prints no fraction.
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
