#include "providers/database/postgres/pg_params.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <limits>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "domain/database/param_kind.h"
#include "domain/database/typed_param.h"
#include "support/error/app_error.h"

namespace quillmere {
namespace {

// Built-in type OIDs (pg_type.h).
constexpr std::uint32_t kBool = 16, kBytea = 17, kInt8 = 20, kInt4 = 23, kFloat4 = 700,
                        kFloat8 = 701, kDate = 1082, kTime = 1083, kTimestamp = 1114,
                        kTimestamptz = 1184, kInterval = 1186, kNumeric = 1700, kUuid = 2950;

template <class Float>
std::string float_text(Float value) {
  if (value != value) return "NaN";
  if (value == std::numeric_limits<Float>::infinity()) return "Infinity";
  if (value == -std::numeric_limits<Float>::infinity()) return "-Infinity";
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

std::string date_text(const std::chrono::year_month_day& date) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

std::string time_text(std::chrono::microseconds since_midnight) {
  const std::chrono::hh_mm_ss<std::chrono::microseconds> time(since_midnight);
  return fmt::format("{:02}:{:02}:{:02}.{:06}", time.hours().count(), time.minutes().count(),
                     time.seconds().count(), time.subseconds().count());
}

std::string datetime_text(const ParamDatetime& value) {
  const auto day = std::chrono::floor<std::chrono::days>(value.local);
  std::string text = date_text(std::chrono::year_month_day(std::chrono::sys_days(
                         day.time_since_epoch()))) +
                     " " + time_text(value.local - day);
  if (value.utc_offset) {
    const auto minutes = value.utc_offset->count();
    const auto magnitude = minutes < 0 ? -minutes : minutes;
    text += fmt::format("{}{:02}:{:02}", minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  }
  return text;
}

std::string uuid_text(const ParamUuid& uuid) {
  std::string text;
  for (std::size_t i = 0; i < uuid.bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += fmt::format("{:02x}", uuid.bytes[i]);
  }
  return text;
}

PgParam text_param(std::uint32_t oid, std::string value) { return PgParam{oid, std::move(value), false}; }

PgParam bind_one(const TypedParam& param) {
  return std::visit(
      [&](const auto& value) -> PgParam {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return PgParam{};
        } else if constexpr (std::is_same_v<T, bool>) {
          return text_param(kBool, value ? "t" : "f");
        } else if constexpr (std::is_same_v<T, std::int32_t>) {
          return text_param(kInt4, std::to_string(value));
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return text_param(kInt8, std::to_string(value));
        } else if constexpr (std::is_same_v<T, float>) {
          return text_param(kFloat4, float_text(value));
        } else if constexpr (std::is_same_v<T, double>) {
          return text_param(kFloat8, float_text(value));
        } else if constexpr (std::is_same_v<T, std::string>) {
          return text_param(0, value);
        } else if constexpr (std::is_same_v<T, ParamBytes>) {
          return PgParam{kBytea, std::string(value.bytes.begin(), value.bytes.end()), true};
        } else if constexpr (std::is_same_v<T, ParamDecimal>) {
          return text_param(kNumeric, value.text);
        } else if constexpr (std::is_same_v<T, ParamDate>) {
          return text_param(kDate, date_text(value.date));
        } else if constexpr (std::is_same_v<T, ParamTime>) {
          return text_param(kTime, time_text(value.since_midnight));
        } else if constexpr (std::is_same_v<T, ParamDatetime>) {
          return text_param(value.utc_offset ? kTimestamptz : kTimestamp, datetime_text(value));
        } else if constexpr (std::is_same_v<T, ParamInterval>) {
          return text_param(kInterval, fmt::format("{} mons {} days {} microseconds", value.months,
                                                   value.days, value.time.count()));
        } else if constexpr (std::is_same_v<T, ParamUuid>) {
          return text_param(kUuid, uuid_text(value));
        } else if constexpr (std::is_same_v<T, ParamInet>) {
          // inet or cidr: the statement decides.
          return text_param(0, value.text);
        } else if constexpr (std::is_same_v<T, ParamJson>) {
          return text_param(0, value.value.dump());
        } else {
          // Arrays and extended JSON have no binding here.
          throw AppError(AppErrorKind::RES_002,
                         fmt::format("Postgres does not support param kind {}",
                                     param_kind_display_name(param.kind())));
        }
      },
      param.value);
}

}  // namespace

PgBoundParams pg_bind_params(const ParamList& params) {
  PgBoundParams bound;
  bound.reserve(params.size());
  for (const TypedParam& param : params) bound.push_back(bind_one(param));
  return bound;
}

}  // namespace quillmere
