/*
 * Checks that the idle probe pings only past its threshold and lets an exception from the ping
 * through.
 */
#include "providers/database/runtime/idle_probe.h"

#include <gtest/gtest.h>

#include "support/error/app_error.h"

namespace quillmere {
namespace {

using namespace std::chrono_literals;

TEST(IdleProbe, PingsOnlyConnectionsIdleLongerThanTheThreshold) {
  auto threshold = idle_probe_threshold_new();
  int pings = 0;
  auto ping = [&] { ++pings; };
  idle_probe(60000ms, threshold, ping);
  EXPECT_EQ(pings, 0);
  // The comparison is strict: exactly 60000 ms does not ping, one nanosecond more does, so the
  // idle time must not be rounded to milliseconds.
  idle_probe(60000ms + 1ns, threshold, ping);
  EXPECT_EQ(pings, 1);
  threshold->store(1000);  // read on every call
  idle_probe(2s, threshold, ping);
  EXPECT_EQ(pings, 2);
}

TEST(IdleProbe, FailedPingReachesTheClientPool) {
  EXPECT_THROW(
      idle_probe(61s, idle_probe_threshold_new(), [] { throw AppError::from_kind(AppErrorKind::CONN_011); }),
      AppError);
}

}  // namespace
}  // namespace quillmere
