#pragma once

#include <cstdint>

namespace quillmere {

// A date of the proleptic Gregorian calendar with an astronomical year (1 BC is year 0) of 64
// bits, since database dates run far past the ±32767 years of std::chrono::year.
struct CivilDate {
  std::int64_t year = 1970;
  unsigned month = 1;
  unsigned day = 1;
};

// Days since 1970-01-01, and back; exact over every int64 year a caller can reach.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
CivilDate civil_from_days(std::int64_t days);

}  // namespace quillmere
