#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "domain/database/param_kind.h"
#include "support/json/json.h"

namespace quillmere {

struct TypedParam;

struct ParamBytes {
  std::vector<std::uint8_t> bytes;
  bool operator==(const ParamBytes&) const = default;
};

// A decimal number kept as its text, so no precision is lost on the way to the server.
struct ParamDecimal {
  std::string text;
  bool operator==(const ParamDecimal&) const = default;
};

struct ParamDate {
  std::chrono::year_month_day date;
  bool operator==(const ParamDate&) const = default;
};

struct ParamTime {
  std::chrono::microseconds since_midnight{0};
  bool operator==(const ParamTime&) const = default;
};

// A wall-clock date and time; with an offset it names an instant (timestamp with time zone).
struct ParamDatetime {
  std::chrono::local_time<std::chrono::microseconds> local;
  std::optional<std::chrono::minutes> utc_offset;
  bool operator==(const ParamDatetime&) const = default;
};

struct ParamInterval {
  std::int32_t months = 0;
  std::int32_t days = 0;
  std::chrono::microseconds time{0};
  bool operator==(const ParamInterval&) const = default;
};

struct ParamUuid {
  std::array<std::uint8_t, 16> bytes{};
  bool operator==(const ParamUuid&) const = default;
};

// A network address or block in its text form.
struct ParamInet {
  std::string text;
  bool operator==(const ParamInet&) const = default;
};

struct ParamArray {
  std::vector<TypedParam> items;
  bool operator==(const ParamArray& other) const;
};

struct ParamJson {
  Json value;
  bool operator==(const ParamJson&) const = default;
};

// MongoDB extended JSON.
struct ParamEjson {
  Json value;
  bool operator==(const ParamEjson&) const = default;
};

// One bound parameter value. Execute operations take an ordered list of them by value and bind
// them by position.
struct TypedParam {
  // The alternatives in their fixed variant order: Null, Bool, Int32, Int64, Float32, Float64,
  // String, Bytes, Decimal, Date, Time, Datetime, Interval, Uuid, Inet, Array, Json, Ejson.
  using Value = std::variant<std::monostate, bool, std::int32_t, std::int64_t, float, double, std::string,
                             ParamBytes, ParamDecimal, ParamDate, ParamTime, ParamDatetime, ParamInterval,
                             ParamUuid, ParamInet, ParamArray, ParamJson, ParamEjson>;

  Value value;

  ParamKind kind() const;
  bool operator==(const TypedParam&) const = default;
};

using ParamList = std::vector<TypedParam>;

}  // namespace quillmere
