/*
 * Pins the texts in which intervals, dates and times are bound to SQLite, at their edge values.
 */
#include "providers/database/sqlite/sqlite_param_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace quillmere {
namespace {

using namespace std::chrono;

// Months are split into years and months, so 12 gives P1Y, but 25 hours stay T25H and don't roll
// into days. A zero interval still needs one part, hence PT0S.
TEST(SqliteParamText, IntervalsAreIsoDurations) {
  const struct {
    ParamInterval interval;
    const char* text;
  } cases[] = {
      {{0, 0, microseconds{0}}, "PT0S"},
      {{12, 0, microseconds{0}}, "P1Y"},
      {{-3, -2, microseconds{0}}, "P-3M-2D"},
      {{0, 1, hours{25}}, "P1DT25H"},
      {{0, 0, minutes{1} + microseconds{1}}, "PT1M0.000001S"},
      {{0, 0, -milliseconds{500}}, "PT-0.500S"},
  };
  for (const auto& c : cases) EXPECT_EQ(sqlite_interval_text(c.interval), c.text);
}

// Fractions appear when they aren't zero, and an offset of 330 minutes is written as 5 * 60 + 30,
// +05:30.
TEST(SqliteParamText, DatesAndTimesInSqlitesOwnForms) {
  EXPECT_EQ(sqlite_date_text(ParamDate{year{1} / 1 / 2}), "0001-01-02");
  EXPECT_EQ(sqlite_time_text(ParamTime{hours{23} + minutes{59} + seconds{59}}), "23:59:59");
  EXPECT_EQ(sqlite_time_text(ParamTime{milliseconds{1}}), "00:00:00.001");
  const auto midnight = local_time<microseconds>{local_days{year{2000} / 1 / 1}.time_since_epoch()};
  EXPECT_EQ(sqlite_datetime_text(ParamDatetime{midnight, std::nullopt}), "2000-01-01 00:00:00");
  EXPECT_EQ(sqlite_datetime_text(ParamDatetime{midnight, minutes{330}}), "2000-01-01 00:00:00+05:30");
}

}  // namespace
}  // namespace quillmere
