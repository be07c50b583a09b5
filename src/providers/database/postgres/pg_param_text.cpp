#include "providers/database/postgres/pg_param_text.h"

#include <cctype>
#include <optional>
#include <string>

#include "domain/database/param_errors.h"

namespace quillmere {
namespace {

using namespace std::chrono;

struct Fields {
  int year = 1970;
  unsigned month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
  std::int64_t micros = 0;
};

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Matches the whole text against a strftime-style format ("%Y %m %d %H %M %S %.f" and literal
// characters). Answers the failure reason, or none.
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
        std::string digits;
        while (at < text.size() && is_digit(text[at])) digits += text[at++];
        if (digits.empty()) return "input contains invalid characters";
        if (digits.size() > 9) return "input contains invalid characters";
        digits.resize(6, '0');
        out.micros = std::stoll(digits.substr(0, 6));
      }
      continue;
    }
    const std::size_t max_digits = spec == 'Y' ? 6 : 2;
    std::size_t start = at;
    while (at < text.size() && at - start < max_digits && is_digit(text[at])) ++at;
    if (at == start) {
      return at >= text.size() ? "premature end of input" : "input contains invalid characters";
    }
    const int value = std::stoi(std::string(text.substr(start, at - start)));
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
        out.hour = value;
        break;
      case 'M':
        out.minute = value;
        break;
      case 'S':
        out.second = value;
        break;
      default:
        return "input contains invalid characters";
    }
  }
  if (at != text.size()) return "trailing input";
  if (out.hour > 23 || out.minute > 59 || out.second > 59) return "input is out of range";
  if (!year_month_day(year(out.year), month(out.month), day(out.day)).ok()) {
    return "input is out of range";
  }
  return std::nullopt;
}

std::optional<Fields> first_match(std::string_view text, std::initializer_list<const char*> formats) {
  for (const char* format : formats) {
    Fields fields;
    if (!match(text, format, fields)) return fields;
  }
  return std::nullopt;
}

microseconds time_of(const Fields& f) {
  return hours(f.hour) + minutes(f.minute) + seconds(f.second) + microseconds(f.micros);
}

local_time<microseconds> local_of(const Fields& f) {
  return local_days(year_month_day(year(f.year), month(f.month), day(f.day))) + time_of(f);
}

std::optional<local_time<microseconds>> timestamp_of(std::string_view text) {
  const auto fields =
      first_match(text, {"%Y-%m-%d %H:%M:%S%.f", "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S", "%Y-%m-%dT%H:%M"});
  if (!fields) return std::nullopt;
  return local_of(*fields);
}

std::optional<sys_time<microseconds>> rfc3339_of(std::string_view text) {
  std::int64_t offset_minutes = 0;
  if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) {
    text.remove_suffix(1);
  } else if (text.size() >= 6 && (text[text.size() - 6] == '+' || text[text.size() - 6] == '-') &&
             text[text.size() - 3] == ':') {
    const std::string_view zone = text.substr(text.size() - 5);
    Fields offset;
    if (match(zone, "%H:%M", offset)) return std::nullopt;
    offset_minutes = offset.hour * 60 + offset.minute;
    if (text[text.size() - 6] == '-') offset_minutes = -offset_minutes;
    text.remove_suffix(6);
  } else {
    return std::nullopt;
  }
  if (text.size() < 11 || (text[10] != 'T' && text[10] != 't' && text[10] != ' ')) return std::nullopt;
  std::string body(text);
  body[10] = ' ';
  Fields fields;
  if (match(body, "%Y-%m-%d %H:%M:%S%.f", fields)) return std::nullopt;
  return sys_time<microseconds>(local_of(fields).time_since_epoch()) - minutes(offset_minutes);
}

AppError timestamp_error(std::string_view trimmed) {
  return invalid_param_value_error("timestamp", trimmed.size(),
                                   "expected `YYYY-MM-DD HH:MM:SS` or `YYYY-MM-DDTHH:MM[:SS]`");
}

}  // namespace

year_month_day parse_pg_date_text(std::string_view text) {
  Fields fields;
  if (const auto reason = match(trim(text), "%Y-%m-%d", fields)) {
    throw invalid_date_value_error(text.size(), *reason);
  }
  return year_month_day(year(fields.year), month(fields.month), day(fields.day));
}

microseconds parse_pg_time_text(std::string_view text) {
  const std::string_view trimmed = trim(text);
  const auto fields = first_match(trimmed, {"%H:%M:%S%.f", "%H:%M:%S", "%H:%M"});
  if (!fields) throw invalid_param_value_error("time", trimmed.size(), "expected `HH:MM[:SS]`");
  return time_of(*fields);
}

local_time<microseconds> parse_pg_timestamp_text(std::string_view text) {
  const std::string_view trimmed = trim(text);
  const auto value = timestamp_of(trimmed);
  if (!value) throw timestamp_error(trimmed);
  return *value;
}

sys_time<microseconds> parse_pg_timestamptz_text(std::string_view text) {
  const std::string_view trimmed = trim(text);
  if (const auto instant = rfc3339_of(trimmed)) return *instant;
  const auto value = timestamp_of(trimmed);
  if (!value) throw timestamp_error(trimmed);
  return sys_time<microseconds>(value->time_since_epoch());
}

}  // namespace quillmere
