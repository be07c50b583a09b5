/*
 * Turns date and time texts into the one spelling sent to the server, or throws the parameter
 * error. Each public function trims its input, lets the infinities through where its type has
 * them, and reads the rest into a Fields by way of match, the small format reader under every
 * form. A trailing BC is taken off before matching and the year is kept astronomical from then on;
 * the writers turn it back, and the era goes at the very end of the text. No state is kept between
 * calls.
 */
#include "providers/database/postgres/pg_param_text.h"

#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <optional>

#include "domain/database/param_errors.h"
#include "support/text/trim_space.h"
#include "support/time/civil_days.h"

namespace quillmere {
namespace {

constexpr std::int64_t kMicrosPerDay = 86'400'000'000;

// A calendar date and time of day with a 64-bit astronomical year (1 BC is year 0), since the
// server's dates run far past the ±32767 years of std::chrono::year.
struct Fields {
  // The defaults form a valid date, so a format with only a time, such as "%H:%M", still passes
  // the date check at the end of match.
  std::int64_t year = 1970;
  unsigned month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
  std::int64_t micros = 0;
};

bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Only `text` is lowered, so `word` must be given in lower case; a capital letter in it would
// never match.
bool equals_ignoring_case(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) return false;
  }
  return true;
}

// The server's special values, in the spelling it reads.
std::optional<std::string> infinity_of(std::string_view trimmed) {
  if (equals_ignoring_case(trimmed, "infinity") || equals_ignoring_case(trimmed, "+infinity")) {
    return "infinity";
  }
  if (equals_ignoring_case(trimmed, "-infinity")) return "-infinity";
  return std::nullopt;
}

// Removes a trailing " BC" (any case, after at least one blank); answers whether there was one.
bool strip_bc(std::string_view& text) {
  if (text.size() < 3 || !equals_ignoring_case(text.substr(text.size() - 2), "bc") ||
      !std::isspace(static_cast<unsigned char>(text[text.size() - 3]))) {
    return false;
  }
  text = trim_space(text.substr(0, text.size() - 2));
  return true;
}

bool is_leap(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// `month` must be 1 to 12, as it indexes the table; match tests the month before it calls here.
unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// Matches the whole text against a strftime-style format ("%Y %m %d %H %M %S %.f" and literal
// characters); "%Y" takes up to seven digits, the server's largest year. Answers the failure
// reason, or none.
std::optional<std::string> match(std::string_view text, std::string_view format, Fields& out) {
  std::size_t at = 0;
  for (std::size_t f = 0; f < format.size(); ++f) {
    if (format[f] != '%') {
      if (at >= text.size()) return "premature end of input";
      if (text[at] != format[f]) return "input contains invalid characters";
      ++at;
      continue;
    }
    const char spec = format[++f];
    if (spec == '.') {
      ++f;  // "%.f": an optional dot and up to nine digits
      if (at < text.size() && text[at] == '.') {
        ++at;
        const std::size_t start = at;
        while (at < text.size() && is_digit(text[at])) ++at;
        const std::size_t count = at - start;
        if (count == 0 || count > 9) return "input contains invalid characters";
        // Microseconds: the first six digits, short ones filled with zeros.
        std::int64_t micros = 0;
        // ".5" gives 500000 and ".1234567" gives 123456: digits past the sixth are cut, not
        // rounded.
        for (std::size_t i = 0; i < 6; ++i) micros = micros * 10 + (i < count ? text[start + i] - '0' : 0);
        out.micros = micros;
      }
      continue;
    }
    // These are upper limits, not fixed widths: "2024-1-5" matches "%Y-%m-%d" and is later written
    // as 2024-01-05.
    const std::size_t max_digits = spec == 'Y' ? 7 : 2;
    std::size_t start = at;
    while (at < text.size() && at - start < max_digits && is_digit(text[at])) ++at;
    if (at == start) {
      return at >= text.size() ? "premature end of input" : "input contains invalid characters";
    }
    std::int64_t value = 0;
    for (std::size_t i = start; i < at; ++i) value = value * 10 + (text[i] - '0');
    switch (spec) {
      case 'Y':
        out.year = value;
        break;
      case 'm':
        out.month = static_cast<unsigned>(value);
        break;
      case 'd':
        out.day = static_cast<unsigned>(value);
        break;
      case 'H':
        out.hour = static_cast<int>(value);
        break;
      case 'M':
        out.minute = static_cast<int>(value);
        break;
      case 'S':
        out.second = static_cast<int>(value);
        break;
      default:
        return "input contains invalid characters";
    }
  }
  // Without this test "2024-01-05 10:00" would pass as a plain date and lose its time.
  if (at != text.size()) return "trailing input";
  // Hour 24 fails here, so pg_time_param_text handles it itself; a leap second written as 60 fails
  // as well.
  if (out.hour > 23 || out.minute > 59 || out.second > 59) return "input is out of range";
  // There is no year 0: the year before 1 is 1 BC.
  if (out.year < 1 || out.month < 1 || out.month > 12 || out.day < 1 ||
      out.day > days_in_month(out.year, out.month)) {
    return "input is out of range";
  }
  return std::nullopt;
}

// The date fields of a text with an optional " BC", the year made astronomical.
std::optional<std::string> match_dated(std::string_view text, std::string_view format, Fields& out) {
  const bool bc = strip_bc(text);
  auto failure = match(text, format, out);
  // The year is turned only after a successful match: 44 BC becomes 1 - 44 = -43, and 1 BC becomes
  // 0.
  if (!failure && bc) out.year = 1 - out.year;
  return failure;
}

// Tries the formats in the given order and returns the first full match; the reasons of the failed
// ones are dropped, so callers report a general error.
std::optional<Fields> first_match(std::string_view text, std::initializer_list<const char*> formats) {
  for (const char* format : formats) {
    Fields fields;
    if (!match_dated(text, format, fields)) return fields;
  }
  return std::nullopt;
}

// The forms without a zone; a fraction is read after a blank separator but not after "T".
std::optional<Fields> timestamp_of(std::string_view text) {
  return first_match(text,
                     {"%Y-%m-%d %H:%M:%S%.f", "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S", "%Y-%m-%dT%H:%M"});
}

// Seconds east of UTC from "+HH", "+HH:MM" or "+HH:MM:SS" (or "-"), or none.
std::optional<std::int64_t> offset_seconds(std::string_view zone) {
  // Only these lengths fit whole two-digit groups, so the loop below can read zone[at + 1] without
  // a bounds test.
  if ((zone.size() != 3 && zone.size() != 6 && zone.size() != 9) || (zone[0] != '+' && zone[0] != '-')) {
    return std::nullopt;
  }
  std::int64_t seconds = 0;
  for (std::size_t at = 1; at < zone.size(); at += 3) {
    if (at > 1 && zone[at - 1] != ':') return std::nullopt;
    if (!is_digit(zone[at]) || !is_digit(zone[at + 1])) return std::nullopt;
    const int part = (zone[at] - '0') * 10 + (zone[at + 1] - '0');
    if (part > (at == 1 ? 15 : 59)) return std::nullopt;
    // Each group moves the earlier ones up a unit: "+05:30" gives 5, then 5 * 60 + 30 = 330
    // minutes, and the last loop makes that 19800 seconds.
    seconds = seconds * 60 + part;
  }
  // "+HH" and "+HH:MM" lack the smaller units.
  for (std::size_t missing = (9 - zone.size()) / 3; missing > 0; --missing) seconds *= 60;
  return zone[0] == '-' ? -seconds : seconds;
}

// Reads a date-time that names its zone and returns it in UTC; a text without a zone gives none,
// so the caller can go on to the plain forms.
std::optional<Fields> rfc3339_of(std::string_view text) {
  const bool bc = strip_bc(text);
  // The date has four or more year digits; the time follows "T", "t" or a blank.
  const std::size_t separator = text.find_first_of("Tt ");
  // A date of the shape YYYY-MM-DD fills indexes 0 to 9, so the separator stands at 10 or later.
  if (separator == std::string_view::npos || separator < 10) return std::nullopt;
  std::int64_t offset = 0;
  if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) {
    text.remove_suffix(1);
  } else {
    // The last sign belongs to an offset only when it stands after the separator; in "2024-01-05
    // 10:00:00" it is a hyphen of the date, so the text has no zone.
    const std::size_t sign = text.find_last_of("+-");
    if (sign == std::string_view::npos || sign < separator) return std::nullopt;
    const auto seconds = offset_seconds(text.substr(sign));
    if (!seconds) return std::nullopt;
    offset = *seconds;
    text = text.substr(0, sign);
  }
  std::string body(text);
  body[separator] = ' ';
  Fields fields;
  if (match(body, "%Y-%m-%d %H:%M:%S%.f", fields)) return std::nullopt;
  if (bc) fields.year = 1 - fields.year;
  if (offset == 0) return fields;
  // Shift to UTC across day, month and year boundaries.
  std::int64_t day = days_from_civil(fields.year, fields.month, fields.day);
  // East of UTC is ahead, so the offset is subtracted: 2024-01-01 00:30:00+02 gives 1800 - 7200 =
  // -5400 seconds, which becomes 22:30 on 2023-12-31.
  std::int64_t micros =
      ((fields.hour * 60LL + fields.minute) * 60 + fields.second - offset) * 1'000'000 + fields.micros;
  // An offset stays under 16 hours, so one day of carry is enough either way.
  if (micros < 0) {
    --day;
    micros += kMicrosPerDay;
  } else if (micros >= kMicrosPerDay) {
    ++day;
    micros -= kMicrosPerDay;
  }
  const CivilDate date = civil_from_days(day);
  fields.year = date.year;
  fields.month = date.month;
  fields.day = date.day;
  fields.hour = static_cast<int>(micros / 3'600'000'000);
  fields.minute = static_cast<int>(micros / 60'000'000 % 60);
  fields.second = static_cast<int>(micros / 1'000'000 % 60);
  fields.micros = micros % 1'000'000;
  return fields;
}

std::string era_suffix(const Fields& f) { return f.year < 1 ? " BC" : ""; }

// Appends the non-negative value's decimal digits, zero-filled to at least `width`.
void append_padded(std::string& out, std::int64_t value, std::size_t width) {
  char digits[20];
  std::size_t first = sizeof digits;
  do {
    digits[--first] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  const std::size_t count = sizeof digits - first;
  if (count < width) out.append(width - count, '0');
  out.append(digits + first, count);
}

void append_date_part(std::string& out, const Fields& f) {
  // Turns the year back for display: -43 is written as 0044, and the caller must add era_suffix or
  // the era is lost.
  append_padded(out, f.year < 1 ? 1 - f.year : f.year, 4);
  out += '-';
  append_padded(out, f.month, 2);
  out += '-';
  append_padded(out, f.day, 2);
}

void append_time_part(std::string& out, const Fields& f) {
  append_padded(out, f.hour, 2);
  out += ':';
  append_padded(out, f.minute, 2);
  out += ':';
  append_padded(out, f.second, 2);
  out += '.';
  append_padded(out, f.micros, 6);
}

std::string date_part(const Fields& f) {
  std::string out;
  append_date_part(out, f);
  return out;
}

std::string time_part(const Fields& f) {
  std::string out;
  append_time_part(out, f);
  return out;
}

std::string timestamp_text(const Fields& f) {
  std::string out;
  out.reserve(32);
  append_date_part(out, f);
  out += ' ';
  append_time_part(out, f);
  return out;
}

AppError timestamp_error(std::string_view trimmed) {
  return invalid_param_value_error("timestamp", trimmed.size(),
                                   "expected `YYYY-MM-DD HH:MM:SS` or `YYYY-MM-DDTHH:MM[:SS]`");
}

}  // namespace

std::string pg_date_param_text(std::string_view text) {
  const std::string_view trimmed = trim_space(text);
  if (auto special = infinity_of(trimmed)) return *special;
  Fields fields;
  if (const auto reason = match_dated(trimmed, "%Y-%m-%d", fields)) {
    throw invalid_date_value_error(text.size(), *reason);
  }
  return date_part(fields) + era_suffix(fields);
}

// Returns the time with six fraction digits, so "9:05" becomes "09:05:00.000000"; infinity is not
// read here.
std::string pg_time_param_text(std::string_view text) {
  const std::string_view trimmed = trim_space(text);
  const auto time_of = [](std::string_view time) -> std::optional<Fields> {
    for (const char* format : {"%H:%M:%S%.f", "%H:%M:%S", "%H:%M"}) {
      Fields read;
      if (!match(time, format, read)) return read;
    }
    return std::nullopt;
  };
  if (auto fields = time_of(trimmed)) return time_part(*fields);
  // The server's time of day runs to 24:00:00 inclusive.
  if (trimmed.starts_with("24:")) {
    // "24:00" is read as "00:00" and must turn out to be midnight; "24:30" falls through to the
    // error.
    const auto midnight = time_of("00" + std::string(trimmed.substr(2)));
    if (midnight && midnight->minute == 0 && midnight->second == 0 && midnight->micros == 0) {
      return "24:00:00.000000";
    }
  }
  throw invalid_param_value_error("time", trimmed.size(), "expected `HH:MM[:SS]`");
}

// No zone is read here: a text ending in "Z" or an offset matches none of the forms and throws.
std::string parse_pg_timestamp_text(std::string_view text) {
  const std::string_view trimmed = trim_space(text);
  if (auto special = infinity_of(trimmed)) return *special;
  const auto fields = timestamp_of(trimmed);
  if (!fields) throw timestamp_error(trimmed);
  return timestamp_text(*fields) + era_suffix(*fields);
}

std::string pg_timestamptz_param_text(std::string_view text) {
  const std::string_view trimmed = trim_space(text);
  if (auto special = infinity_of(trimmed)) return *special;
  auto fields = rfc3339_of(trimmed);
  // Reached also by texts without a zone, whose clock time is kept as it stands and marked +00.
  if (!fields) fields = timestamp_of(trimmed);
  if (!fields) throw timestamp_error(trimmed);
  std::string out = timestamp_text(*fields);
  out += "+00";
  // The era follows the zone, as in "0044-03-15 12:00:00.000000+00 BC".
  out += era_suffix(*fields);
  return out;
}

}  // namespace quillmere
