/*
 * Writes C++ values as the texts the server reads, with no state between calls. The float
 * functions ask std::to_chars for the shortest digits that read back to the same value, and the
 * timestamp functions build on the date and time ones.
 */
#include "providers/database/postgres/pg_param_values.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "domain/database/param_errors.h"
#include "support/text/decimal_text.h"

namespace quillmere {

using namespace std::chrono;

PgParam pg_text_param(std::uint32_t oid, std::string value) { return PgParam{oid, std::move(value), false}; }

namespace {

template <class Float>
std::string shortest_text(Float value) {
  // std::to_chars would write "nan" and "inf"; these are the server's own spellings.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

}  // namespace

std::string pg_float_text(double value) { return shortest_text(value); }
// Kept apart from double: 0.1f gives "0.1" here, but widened to double it would give
// "0.10000000149011612".
std::string pg_float_text(float value) { return shortest_text(value); }

// `value` must be finite, as the code relies on finding an exponent in the text.
std::string pg_plain_decimal_text(double value) {
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t e = text.find('e');
  const bool negative = text.front() == '-';
  std::string digits;
  for (const char c : text.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
    if (c != '.') digits += c;
  }
  // The shortest digits d.ddd times 10^exponent, written out without an exponent.
  const int exponent = std::stoi(std::string(text.substr(e + 1)));
  // `point` is how many digits stand before the decimal point: 1234.5 is 1.2345e+03, so 4 and
  // "1234.5"; 0.00012 is 1.2e-04, so -3 and three zeros after "0."; 1e+20 gives 21 and twenty
  // zeros after the 1.
  const int point = exponent + 1;
  std::string plain;
  if (point <= 0) {
    plain = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    plain = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    plain = digits.substr(0, static_cast<std::size_t>(point)) + "." +
            digits.substr(static_cast<std::size_t>(point));
  }
  return negative ? "-" + plain : plain;
}

// Written by hand: a bulk import binds one per row, and a format call per byte showed.
std::string pg_uuid_text(const ParamUuid& uuid) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < uuid.bytes.size(); ++i) {
    // Hyphens before these bytes give the groups 8-4-4-4-12: 32 hex digits and 4 hyphens fill the
    // 36 reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[uuid.bytes[i] >> 4];
    text += kHex[uuid.bytes[i] & 0xF];
  }
  return text;
}

std::string pg_date_text(const year_month_day& date) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

std::string pg_time_text(microseconds since_midnight) {
  const hh_mm_ss<microseconds> time(since_midnight);
  return fmt::format("{:02}:{:02}:{:02}.{:06}", time.hours().count(), time.minutes().count(),
                     time.seconds().count(), time.subseconds().count());
}

std::string pg_timestamp_text(local_time<microseconds> value) {
  // floor, unlike a cast that cuts toward zero, keeps the time of day non-negative before 1970: -1
  // microsecond is 23:59:59.999999 on 1969-12-31.
  const auto day = floor<days>(value);
  return pg_date_text(year_month_day(sys_days(day.time_since_epoch()))) + " " + pg_time_text(value - day);
}

std::string pg_timestamptz_text(sys_time<microseconds> value) {
  return pg_timestamp_text(local_time<microseconds>(value.time_since_epoch())) + "+00";
}

// Returns the very string it was given, so the result lives only as long as the argument.
const std::string& pg_checked_decimal(const std::string& text) {
  if (const auto reason = parse_big_decimal(text)) throw invalid_decimal_error(text.size(), *reason);
  return text;
}

}  // namespace quillmere
