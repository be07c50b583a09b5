/*
 * Renders typed parameter values that SQLite has no storage class for as text, and as JSON when
 * they sit inside an array parameter. The date, time, datetime and interval functions share the
 * small helpers at the top, and the JSON visitor reuses those functions, so a value reads the same
 * inside an array as on its own.
 */
#include "providers/database/sqlite/sqlite_param_text.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "support/crypto/base64.h"
#include "support/crypto/uuid.h"

namespace quillmere {
namespace {

using std::chrono::microseconds;

// ".fff" when the fraction is whole milliseconds, ".ffffff" otherwise, nothing when zero.
std::string fraction_text(std::int64_t micros) {
  // Expects 0 to 999999: 500000 gives ".500" and 1500 gives ".001500".
  if (micros == 0) return {};
  if (micros % 1000 == 0) return fmt::format(".{:03}", micros / 1000);
  return fmt::format(".{:06}", micros);
}

std::string clock_text(microseconds since_midnight) {
  const std::int64_t total = since_midnight.count();
  // 3661500000 microseconds are 3661 whole seconds, giving "01:01:01" and then ".500".
  const std::int64_t seconds = total / 1'000'000;
  return fmt::format("{:02}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60) +
         fraction_text(total % 1'000'000);
}

std::string ymd_text(const std::chrono::year_month_day& date) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

void append_component(std::string& out, long long value, char unit) {
  // A negative value brings its own minus sign from to_string.
  if (value == 0) return;
  out += std::to_string(value);
  out += unit;
}

}  // namespace

std::string sqlite_date_text(const ParamDate& date) { return ymd_text(date.date); }

std::string sqlite_time_text(const ParamTime& time) { return clock_text(time.since_midnight); }

std::string sqlite_datetime_text(const ParamDatetime& datetime) {
  // floor rounds towards the past, so the clock part stays non-negative before 1970: one
  // microsecond before the epoch is 1969-12-31 23:59:59.999999.
  const auto day = std::chrono::floor<std::chrono::days>(datetime.local);
  std::string text = ymd_text(std::chrono::year_month_day{day}) + " " + clock_text(datetime.local - day);
  if (datetime.utc_offset) {
    const long long minutes = datetime.utc_offset->count();
    // The sign is written apart from the digits because -30 minutes divides to hour 0, which would
    // lose it; the result is "-00:30".
    text += fmt::format("{}{:02}:{:02}", minutes < 0 ? '-' : '+', std::llabs(minutes) / 60,
                        std::llabs(minutes) % 60);
  }
  return text;
}

std::string sqlite_interval_text(const ParamInterval& interval) {
  std::string text = "P";
  // Division truncates towards zero, so both parts keep the sign: 14 months give 1Y2M and -14 give
  // -1Y-2M.
  append_component(text, interval.months / 12, 'Y');
  append_component(text, interval.months % 12, 'M');
  append_component(text, interval.days, 'D');
  const std::int64_t micros = interval.time.count();
  if (micros != 0) {
    // The T tells minutes from months, as both use the letter M.
    text += 'T';
    const std::int64_t seconds = micros / 1'000'000;
    append_component(text, seconds / 3600, 'H');
    append_component(text, seconds / 60 % 60, 'M');
    const std::int64_t sub = micros % 1'000'000;
    if (seconds % 60 != 0 || sub != 0) {
      // A whole-second part of 0 prints without a sign, so -0.5 s needs it added: "PT-0.500S". For
      // -1.5 s to_string already writes "-1".
      if (micros < 0 && seconds % 60 == 0) text += '-';
      text += std::to_string(seconds % 60);
      text += fraction_text(std::llabs(sub));
      text += 'S';
    }
  }
  if (text == "P") text = "PT0S";
  return text;
}

Json typed_param_json(const TypedParam& param) {
  struct Visitor {
    Json operator()(std::monostate) const { return nullptr; }
    Json operator()(bool v) const { return v; }
    Json operator()(std::int32_t v) const { return v; }
    Json operator()(std::int64_t v) const { return v; }
    Json operator()(float v) const { return static_cast<double>(v); }
    Json operator()(double v) const { return v; }
    Json operator()(const std::string& v) const { return v; }
    Json operator()(const ParamBytes& v) const { return base64_encode(v.bytes); }
    Json operator()(const ParamDecimal& v) const { return v.text; }
    Json operator()(const ParamDate& v) const { return sqlite_date_text(v); }
    Json operator()(const ParamTime& v) const { return sqlite_time_text(v); }
    Json operator()(const ParamDatetime& v) const { return sqlite_datetime_text(v); }
    Json operator()(const ParamInterval& v) const { return sqlite_interval_text(v); }
    Json operator()(const ParamUuid& v) const { return uuid_text(v.bytes); }
    Json operator()(const ParamInet& v) const { return v.text; }
    Json operator()(const ParamArray& v) const {
      Json items = Json::array();
      // Recurses, so nested arrays become nested JSON arrays.
      for (const TypedParam& item : v.items) items.push_back(typed_param_json(item));
      return items;
    }
    Json operator()(const ParamJson& v) const { return v.value; }
    Json operator()(const ParamEjson& v) const { return v.value; }
  };
  return std::visit(Visitor{}, param.value);
}

}  // namespace quillmere
