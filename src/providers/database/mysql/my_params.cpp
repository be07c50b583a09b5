/*
 * Turns typed parameter values into the MYSQL_BIND entries of one prepared statement. my_bind
 * visits each value by its type, in some cases steered by the column descriptor, stores the
 * converted form in a deque of the MyBoundParams it returns and points the bind there, so the
 * binds are good only while that storage lives. An array becomes one JSON text through array_json
 * and item_json, which call each other for nested arrays. my_enum_error_value_columns is a
 * separate check over the same parameters and binds nothing.
 */
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>

#include "domain/database/column_descriptor.h"
#include "domain/database/param_errors.h"
#include "domain/database/typed_param.h"
#include "providers/database/mysql/my_params_internal.h"
#include "support/crypto/base64.h"
#include "support/crypto/uuid.h"
#include "support/error/system_errors.h"
#include "support/text/decimal_text.h"

namespace quillmere {
namespace {

using namespace std::chrono;

// Splits a day and a time within it into MYSQL_TIME's fields; the fraction is in microseconds, so
// 03:04:05.12 gives second 5 and second_part 120000. The time must not be negative: hh_mm_ss
// yields magnitudes, and its sign is not carried over.
MYSQL_TIME date_time(year_month_day day, microseconds since_midnight, enum_mysql_timestamp_type type) {
  MYSQL_TIME time{};
  time.year = static_cast<unsigned>(static_cast<int>(day.year()));
  time.month = static_cast<unsigned>(day.month());
  time.day = static_cast<unsigned>(day.day());
  const hh_mm_ss<microseconds> clock(since_midnight);
  time.hour = static_cast<unsigned>(clock.hours().count());
  time.minute = static_cast<unsigned>(clock.minutes().count());
  time.second = static_cast<unsigned>(clock.seconds().count());
  time.second_part = static_cast<unsigned long>(clock.subseconds().count());
  time.time_type = type;
  return time;
}

// Declared ahead because item_json needs it for an array inside an array.
Json array_json(const ParamArray& array);

// JSON has no type for bytes or UUIDs, so they go in as Base64 and as text, and a decimal goes in
// as a string so that its digits are not rounded. A date, time, datetime, interval or extended
// JSON value throws, which fails the whole bind.
Json item_json(const TypedParam& item) {
  return std::visit(
      [](const auto& v) -> Json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>)
          return nullptr;
        else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>)
          return v;
        else if constexpr (std::is_same_v<T, ParamDecimal> || std::is_same_v<T, ParamInet>)
          return v.text;
        else if constexpr (std::is_same_v<T, ParamUuid>)
          return uuid_text(v.bytes);
        else if constexpr (std::is_same_v<T, ParamArray>)
          return array_json(v);
        else if constexpr (std::is_same_v<T, ParamJson>)
          return v.value;
        else if constexpr (std::is_same_v<T, ParamBytes>)
          return base64_encode(ByteView(v.bytes.data(), v.bytes.size()));
        else
          throw AppError(AppErrorKind::VALID_001, "This value cannot be put in a MySQL JSON array");
      },
      item.value);
}

// Keeps the order of the items. An empty array gives the document [], not SQL NULL.
Json array_json(const ParamArray& array) {
  Json out = Json::array();
  for (const TypedParam& item : array.items) out.push_back(item_json(item));
  return out;
}

// False without a descriptor, as in the other column tests here: the value is then bound by its
// own type alone.
bool binary_column(const ColumnDescriptor* descriptor) {
  return descriptor != nullptr && descriptor->column.kind == ParamKind::Bytes;
}

// The descriptor's type is the column's full type: "bit(64)".
bool bit_column(const ColumnDescriptor* descriptor) {
  if (descriptor == nullptr) return false;
  const std::string_view type = descriptor->column.type;
  // The fourth character is checked so that a longer type name that merely begins with "bit" does
  // not match.
  return type.substr(0, 3) == "bit" && (type.size() == 3 || type[3] == '(');
}

bool json_column(const ColumnDescriptor* descriptor) {
  return descriptor != nullptr && descriptor->column.kind == ParamKind::Json;
}

// The descriptor's type is the column's full type: "enum('a','it''s')". True when it is an ENUM
// whose members include the empty string.
bool enum_without_empty_member(const ColumnDescriptor* descriptor) {
  if (descriptor == nullptr) return false;
  std::string_view type = descriptor->column.type;
  // A type that is not an ENUM answers false, like a null descriptor. True means the member list
  // was read through without meeting ''.
  if (type.size() < 6 || type.substr(0, 5) != "enum(") return false;
  type.remove_prefix(5);
  // Each member is quoted, a quote inside it doubled; members are separated by commas.
  while (!type.empty() && type.front() == '\'') {
    std::size_t end = 1;
    // Looks for the closing quote, stepping over a doubled quote as a pair. In 'it''s' the index
    // goes 1, 2, 3, then 5 and 6, where the single quote ends the member.
    while (end < type.size() && (type[end] != '\'' || (end + 1 < type.size() && type[end + 1] == '\''))) {
      end += type[end] == '\'' ? 2 : 1;
    }
    // A closing quote right after the opening one is the member '': here the empty string is a
    // real value of the ENUM, so the answer is false.
    if (end == 1) return false;
    // The min keeps the cut inside the view when the text ends before a closing quote.
    type.remove_prefix(std::min(end + 1, type.size()));
    if (!type.empty() && type.front() == ',') type.remove_prefix(1);
  }
  return true;
}

}  // namespace

std::vector<std::string> my_enum_error_value_columns(const ParamList& params,
                                                     const ParamDescriptors& descriptors) {
  std::vector<std::string> columns;
  // Values and descriptors are paired by index, so lists of different length report nothing;
  // my_bind throws for the same mismatch.
  if (descriptors.size() != params.size()) return columns;
  for (std::size_t i = 0; i < params.size(); ++i) {
    const ColumnDescriptor* descriptor = descriptors[i].get();
    const auto* text = std::get_if<std::string>(&params[i].value);
    // A SQL NULL holds no string and is passed over. A null descriptor makes the last test false,
    // so the name is read only from a real one.
    if (text != nullptr && text->empty() && enum_without_empty_member(descriptor)) {
      columns.push_back(descriptor->column.name);
    }
  }
  return columns;
}

MyBoundParams my_bind(const ParamList& params, const ParamDescriptors* descriptors) {
  if (descriptors && descriptors->size() != params.size()) {
    throw param_alignment_error(params.size(), descriptors->size());
  }
  MyBoundParams out;
  // Sized once, before the loop, so the reference taken to each element stays valid.
  out.binds_.resize(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) {
    MYSQL_BIND& bind = out.binds_[i];
    // Zeroing leaves the bind's pointers null and its value signed; the branches below set only
    // what differs from that.
    std::memset(&bind, 0, sizeof bind);
    const ColumnDescriptor* descriptor = descriptors ? (*descriptors)[i].get() : nullptr;
    // Points the bind at the kept copy, since the argument dies on return. The length is passed
    // along, so a zero byte inside a blob does not end it.
    const auto text = [&](std::string value, enum_field_types type) {
      std::string& kept = out.text_.emplace_back(std::move(value));
      bind.buffer_type = type;
      bind.buffer = kept.data();
      bind.buffer_length = kept.size();
    };
    // The slot is a 64-bit long long, so the type given must be one the library reads as eight
    // bytes.
    const auto integer = [&](long long value, enum_field_types type) {
      bind.buffer_type = type;
      bind.buffer = &out.integers_.emplace_back(value);
    };
    const auto time = [&](MYSQL_TIME value, enum_field_types type) {
      bind.buffer_type = type;
      bind.buffer = &out.times_.emplace_back(value);
    };
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::monostate>) {
            bind.buffer_type = MYSQL_TYPE_NULL;
          } else if constexpr (std::is_same_v<T, bool>) {
            // A JSON column would keep the number 1 or 0 for the document true or false.
            if (json_column(descriptor)) return text(v ? "true" : "false", MYSQL_TYPE_STRING);
            integer(v ? 1 : 0, MYSQL_TYPE_LONGLONG);
          } else if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>) {
            integer(v, MYSQL_TYPE_LONGLONG);
          } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
            bind.buffer_type = MYSQL_TYPE_DOUBLE;
            bind.buffer = &out.doubles_.emplace_back(static_cast<double>(v));
          } else if constexpr (std::is_same_v<T, std::string>) {
            // A BIT value past 2^53 comes as its decimal text; as text the server would store the
            // text's bytes.
            std::uint64_t bits = 0;
            if (bit_column(descriptor) &&
                std::from_chars(v.data(), v.data() + v.size(), bits).ptr == v.data() + v.size() &&
                !v.empty()) {
              integer(static_cast<long long>(bits), MYSQL_TYPE_LONGLONG);
              // The slot is signed, so 18446744073709551615 is stored as the bits of -1; this flag
              // has them read as unsigned again.
              bind.is_unsigned = 1;
              return;
            }
            if (!binary_column(descriptor)) return text(v, MYSQL_TYPE_STRING);
            Base64Decoded decoded = base64_decode(v);
            // Text that does not decode is sent as it stands rather than refused. Text that does
            // decode is always taken as Base64: "QUJD" is stored as the three bytes ABC.
            if (!decoded.error.empty()) return text(v, MYSQL_TYPE_STRING);
            text(std::string(decoded.bytes.begin(), decoded.bytes.end()), MYSQL_TYPE_BLOB);
          } else if constexpr (std::is_same_v<T, ParamBytes>) {
            text(std::string(v.bytes.begin(), v.bytes.end()), MYSQL_TYPE_BLOB);
          } else if constexpr (std::is_same_v<T, ParamDecimal>) {
            // A result here is the reason for a failure. The text itself is bound, not a parsed
            // number, so 1.10 keeps its last zero.
            if (const auto reason = parse_big_decimal(v.text))
              throw invalid_decimal_error(v.text.size(), *reason);
            text(v.text, MYSQL_TYPE_NEWDECIMAL);
          } else if constexpr (std::is_same_v<T, ParamDate>) {
            // A year_month_day can hold a day such as 2023-02-30, so it is checked before it is
            // split into fields.
            if (!v.date.ok()) throw invalid_date_value_error(10, "not a calendar date");
            time(date_time(v.date, microseconds(0), MYSQL_TIMESTAMP_DATE), MYSQL_TYPE_DATE);
          } else if constexpr (std::is_same_v<T, ParamTime>) {
            // date_time needs some day, so a placeholder is passed and its fields are cleared
            // below: a time of day carries no date.
            MYSQL_TIME value =
                date_time(year_month_day(year(0), month(1), day(1)), v.since_midnight, MYSQL_TIMESTAMP_TIME);
            value.year = value.month = value.day = 0;
            time(value, MYSQL_TYPE_TIME);
          } else if constexpr (std::is_same_v<T, ParamDatetime>) {
            // An instant is written at its UTC wall-clock time: DATETIME has no zone.
            const local_time<microseconds> wall = v.utc_offset ? v.local - *v.utc_offset : v.local;
            // Rounding down, not toward zero, keeps the time of day non-negative before 1970 too.
            // With an offset of +02:00, 2024-01-01 01:00 has become 2023-12-31 23:00, which splits
            // into the day 2023-12-31 and 23 hours.
            const auto day_start = floor<days>(wall);
            time(date_time(year_month_day(day_start), wall - day_start, MYSQL_TIMESTAMP_DATETIME),
                 MYSQL_TYPE_DATETIME);
          } else if constexpr (std::is_same_v<T, ParamUuid>) {
            text(uuid_text(v.bytes), MYSQL_TYPE_STRING);
          } else if constexpr (std::is_same_v<T, ParamInet>) {
            text(v.text, MYSQL_TYPE_STRING);
          } else if constexpr (std::is_same_v<T, ParamArray>) {
            text(array_json(v).dump(), MYSQL_TYPE_STRING);
          } else if constexpr (std::is_same_v<T, ParamJson>) {
            // A JSON null is sent as the document null; SQL NULL comes only from the monostate
            // branch.
            text(v.value.dump(), MYSQL_TYPE_STRING);
          } else if constexpr (std::is_same_v<T, ParamInterval>) {
            throw AppError(AppErrorKind::VALID_001,
                           "MySQL has no interval type: send the interval as text or as a number of seconds");
          } else {
            throw AppError(AppErrorKind::VALID_001,
                           "Extended JSON values are for MongoDB: send plain JSON to MySQL");
          }
        },
        params[i].value);
  }
  return out;
}

}  // namespace quillmere
