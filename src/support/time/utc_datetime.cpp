/*
 * Reads the clock, writes UTC instants as RFC 3339 text and parses such text back. The parser
 * moves one index through the text with read_digits and expect, which advance it only on success,
 * and gives none at the first thing out of place.
 */
#include "support/time/utc_datetime.h"

#include <cstdint>
#include <cstdio>

namespace quillmere {

namespace {

using namespace std::chrono;

// Reads exactly `count` digits; `at` and `out` stay untouched unless all of them are there.
bool read_digits(std::string_view text, std::size_t& at, std::size_t count, int& out) {
  if (at + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = text[at + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  at += count;
  out = value;
  return true;
}

bool expect(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

}  // namespace

UtcDateTime utc_now() { return time_point_cast<nanoseconds>(system_clock::now()); }

std::string utc_datetime_to_rfc3339(UtcDateTime instant) {
  // floor rounds down before 1970 too, so the time since midnight is not negative: half a second
  // before the epoch is 23:59:59.5 on 1969-12-31.
  const auto day = floor<days>(instant);
  const year_month_day date{day};
  const auto since_midnight = instant - day;
  const auto secs = floor<seconds>(since_midnight);
  const std::int64_t nanos = (since_midnight - secs).count();
  const hh_mm_ss<seconds> clock{secs};

  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                        static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                        static_cast<int>(clock.seconds().count()));
  std::string out(buffer, static_cast<std::size_t>(n));
  // The fraction takes the shortest of three, six or nine digits that loses nothing: 500000000
  // gives ".500" and 1500 gives ".000001500". A whole second has none.
  if (nanos != 0) {
    if (nanos % 1000000 == 0) {
      n = std::snprintf(buffer, sizeof buffer, ".%03lld", static_cast<long long>(nanos / 1000000));
    } else if (nanos % 1000 == 0) {
      n = std::snprintf(buffer, sizeof buffer, ".%06lld", static_cast<long long>(nanos / 1000));
    } else {
      n = std::snprintf(buffer, sizeof buffer, ".%09lld", static_cast<long long>(nanos));
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  out += "+00:00";
  return out;
}

std::string utc_datetime_to_rfc3339_z(UtcDateTime instant) {
  std::string out = utc_datetime_to_rfc3339(instant);
  // The six characters replaced are the "+00:00" that the other form ends with.
  out.replace(out.size() - 6, 6, "Z");
  return out;
}

std::optional<UtcDateTime> parse_utc_datetime(std::string_view text) {
  std::size_t at = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!read_digits(text, at, 4, y) || !expect(text, at, '-') || !read_digits(text, at, 2, mo) ||
      !expect(text, at, '-') || !read_digits(text, at, 2, d)) {
    return std::nullopt;
  }
  if (at >= text.size() || (text[at] != 'T' && text[at] != ' ')) return std::nullopt;
  ++at;
  if (!read_digits(text, at, 2, h) || !expect(text, at, ':') || !read_digits(text, at, 2, mi) ||
      !expect(text, at, ':') || !read_digits(text, at, 2, s)) {
    return std::nullopt;
  }
  std::int64_t nanos = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    std::size_t digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // Digits past the ninth are read but dropped, so a finer fraction is cut, not rounded.
      if (digits < 9) nanos = nanos * 10 + (text[at] - '0');
      ++digits;
      ++at;
    }
    if (digits == 0) return std::nullopt;
    // Scales a short fraction to nanoseconds: ".25" is read as 25, and seven more zeros make it
    // 250000000.
    for (std::size_t i = digits; i < 9; ++i) nanos *= 10;
  }
  // A text that ends after the seconds or fraction keeps this zero and is taken as UTC.
  minutes offset{0};
  if (at < text.size()) {
    char sign = text[at];
    if (sign == 'Z' && at + 1 == text.size()) {
      ++at;
    } else if (sign == '+' || sign == '-') {
      ++at;
      int oh = 0, om = 0;
      if (!read_digits(text, at, 2, oh)) return std::nullopt;
      // The colon is optional: "+0530" and "+05:30" both give 330 minutes.
      if (at < text.size() && text[at] == ':') ++at;
      if (!read_digits(text, at, 2, om) || oh > 23 || om > 59) return std::nullopt;
      offset = minutes{(oh * 60 + om) * (sign == '-' ? -1 : 1)};
    } else {
      return std::nullopt;
    }
  }
  if (at != text.size()) return std::nullopt;
  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // date.ok() refuses days the month does not have, such as 30 February. A leap second, 60, is let
  // through and lands on the first second of the next minute.
  if (!date.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
  // The offset is how far local time runs ahead of UTC, so it is subtracted: 12:00 at +02:00
  // becomes 10:00.
  return UtcDateTime{sys_days{date}} + hours{h} + minutes{mi} + seconds{s} + nanoseconds{nanos} - offset;
}

}  // namespace quillmere
