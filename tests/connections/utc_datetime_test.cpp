#include "support/time/utc_datetime.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

TEST(UtcDateTime, WritesTheFewestFractionDigits) {
  const auto base = *parse_utc_datetime("2024-02-29T23:59:59+00:00");
  EXPECT_EQ(utc_datetime_to_rfc3339(base), "2024-02-29T23:59:59+00:00");
  EXPECT_EQ(utc_datetime_to_rfc3339(base + std::chrono::milliseconds(500)), "2024-02-29T23:59:59.500+00:00");
  EXPECT_EQ(utc_datetime_to_rfc3339(base + std::chrono::microseconds(1)), "2024-02-29T23:59:59.000001+00:00");
  EXPECT_EQ(utc_datetime_to_rfc3339(base + std::chrono::nanoseconds(7)),
            "2024-02-29T23:59:59.000000007+00:00");
  EXPECT_EQ(utc_datetime_to_rfc3339_z(base), "2024-02-29T23:59:59Z");
  EXPECT_EQ(utc_datetime_to_rfc3339_z(base + std::chrono::microseconds(123456)),
            "2024-02-29T23:59:59.123456Z");
}

TEST(UtcDateTime, ReadsStoredForms) {
  EXPECT_EQ(parse_utc_datetime("2024-05-01 10:00:00"), parse_utc_datetime("2024-05-01T10:00:00+00:00"));
  EXPECT_EQ(parse_utc_datetime("2024-05-01T12:00:00.5+02:00"),
            parse_utc_datetime("2024-05-01T10:00:00.500Z"));
  for (const char* bad :
       {"2024-05-01", "2024-05-01X10:00:00", "2024-13-01T00:00:00", "2024-05-01T10:00:00 "}) {
    EXPECT_FALSE(parse_utc_datetime(bad)) << bad;
  }
}

}  // namespace
}  // namespace quillmere
