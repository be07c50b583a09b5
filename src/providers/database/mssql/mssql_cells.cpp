/*
 * Turns SQL Server columns and values into result descriptors and cells. A descriptor is looked up
 * by column type alone, while a cell is written by the kind of the value it holds, once the column
 * type has settled the null, udt and sql_variant cases. Datetime-like values are first brought to
 * a calendar day plus nanoseconds of that day, then written as text. What cannot be shown, such as
 * a date outside the years 1 to 9999 or a float that is not finite, becomes null instead of an
 * error, so a call adds exactly one cell and the row keeps its alignment.
 */
#include "providers/database/mssql/mssql_cells.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>

#include "providers/database/runtime/result_text.h"
#include "support/crypto/base64.h"

namespace quillmere {

namespace {

using morvath::TdsColumnType;
using morvath::TdsValue;
using morvath::TdsValueKind;
namespace chr = std::chrono;

// What the program shows for a column type. Several types share a name (two rows say "money"), so
// a name does not lead back to one row.
struct TypeRow {
  const char* name;
  ParamKind primitive;
  Editability editability;
};

// In the order of TdsColumnType.
constexpr TypeRow kTypes[] = {
    {"null", ParamKind::String, Editability::Readonly},
    {"bit", ParamKind::Bool, Editability::Native},
    {"tinyint", ParamKind::Int32, Editability::Native},
    {"smallint", ParamKind::Int32, Editability::Native},
    {"int", ParamKind::Int32, Editability::Native},
    {"bigint", ParamKind::Int64, Editability::Native},
    {"datetime", ParamKind::Datetime, Editability::Native},
    {"real", ParamKind::Float32, Editability::Native},
    {"float", ParamKind::Float64, Editability::Native},
    {"money", ParamKind::Decimal, Editability::Native},
    {"datetime", ParamKind::Datetime, Editability::Native},
    {"money", ParamKind::Decimal, Editability::Native},
    {"uniqueidentifier", ParamKind::Uuid, Editability::Native},
    {"int", ParamKind::Int64, Editability::Native},
    {"bit", ParamKind::Bool, Editability::Native},
    {"decimal", ParamKind::Decimal, Editability::Native},
    {"numeric", ParamKind::Decimal, Editability::Native},
    {"float", ParamKind::Float64, Editability::Native},
    {"datetime", ParamKind::Datetime, Editability::Native},
    {"date", ParamKind::Date, Editability::Native},
    {"time", ParamKind::Time, Editability::Native},
    {"datetime2", ParamKind::Datetime, Editability::Native},
    {"datetimeoffset", ParamKind::Datetime, Editability::Native},
    {"varbinary", ParamKind::Bytes, Editability::Native},
    {"varchar", ParamKind::String, Editability::Native},
    {"varbinary", ParamKind::Bytes, Editability::Native},
    {"varchar", ParamKind::String, Editability::Native},
    {"nvarchar", ParamKind::String, Editability::Native},
    {"nvarchar", ParamKind::String, Editability::Native},
    {"xml", ParamKind::String, Editability::Degraded},
    {"udt", ParamKind::String, Editability::Degraded},
    {"text", ParamKind::String, Editability::Native},
    {"varbinary", ParamKind::Bytes, Editability::Native},
    {"text", ParamKind::String, Editability::Native},
    {"sql_variant", ParamKind::String, Editability::Degraded},
};
// The enum's numeric value is the index, so a type added in the middle needs its row at the same
// place. This check catches a wrong count but not two swapped rows.
static_assert(std::size(kTypes) == 35);

constexpr std::int64_t kNanosPerDay = 86'400'000'000'000;

// "HH:MM:SS" and the fraction in 3, 6 or 9 digits, the fewest that hold it, or none.
std::string time_text(std::int64_t nanos_of_day) {
  // For 3,723,500,000,000 ns: 3723 s and 500,000,000 ns, so 3723 / 3600 = 1, 62 % 60 = 2 and 3723
  // % 60 = 3 give "01:02:03.500". The hours are not reduced, so the input must lie within one day
  // and not be negative.
  const std::int64_t secs = nanos_of_day / 1'000'000'000;
  const std::int64_t frac = nanos_of_day % 1'000'000'000;
  std::string out = fmt::format("{:02}:{:02}:{:02}", secs / 3600, secs / 60 % 60, secs % 60);
  if (frac == 0) return out;
  if (frac % 1'000'000 == 0) return out + fmt::format(".{:03}", frac / 1'000'000);
  if (frac % 1'000 == 0) return out + fmt::format(".{:06}", frac / 1'000);
  return out + fmt::format(".{:09}", frac);
}

std::optional<std::string> date_text(chr::sys_days day) {
  const chr::year_month_day ymd(day);
  // The text has room for four year digits. An offset can push a valid day out of range:
  // 9999-12-31 23:30 UTC at +01:00 falls in the year 10000, and the cell becomes null.
  if (!ymd.ok() || ymd.year() < chr::year(1) || ymd.year() > chr::year(9999)) return std::nullopt;
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

// Day zero of the date, datetime2 and datetimeoffset counts; datetime and smalldatetime count from
// 1900 instead. Mixing the two shifts a date by 693,595 days.
constexpr chr::sys_days kDay1 = chr::sys_days(chr::year(1) / 1 / 1);
constexpr chr::sys_days kDay1900 = chr::sys_days(chr::year(1900) / 1 / 1);

// Scales the increments, units of 10^-scale seconds, up to nanoseconds. At scale 7 the loop runs
// twice and the multiplier is 100, so 864,000,000,000 increments make exactly one day, which the
// final remainder turns into 0.
std::int64_t time_nanos(const morvath::TdsTime& t) {
  std::int64_t multiplier = 1;
  for (int s = t.scale; s < 9; ++s) multiplier *= 10;
  const auto max = std::numeric_limits<std::int64_t>::max();
  // Dividing the limit tests for overflow before the multiplication can happen, since signed
  // overflow is undefined. A count too large is capped, and the remainder still brings it inside a
  // day.
  const std::int64_t nanos = t.increments > static_cast<std::uint64_t>(max / multiplier)
                                 ? max
                                 : static_cast<std::int64_t>(t.increments) * multiplier;
  return nanos % kNanosPerDay;
}

// The local date and time of a datetime-like cell: day and nanoseconds of the day.
std::optional<std::pair<chr::sys_days, std::int64_t>> date_time_of(const TdsValue& v) {
  switch (v.kind()) {
    case TdsValueKind::Datetime: {
      const auto& d = v.as<morvath::TdsDatetime>();
      const std::int64_t ticks = d.ticks;
      // A tick is 1/300 s. Multiplying before dividing keeps the fraction: 301 ticks give 1 s plus
      // 1,003,333,333 % 1,000,000,000 = 3,333,333 ns, written "00:00:01.003333333". Ticks past
      // midnight wrap without moving the day.
      const std::int64_t nanos =
          (ticks / 300 % 86400) * 1'000'000'000 + (ticks * 1'000'000'000 / 300) % 1'000'000'000;
      return std::pair{kDay1900 + chr::days(d.days), nanos};
    }
    case TdsValueKind::SmallDatetime: {
      const auto& d = v.as<morvath::TdsSmallDatetime>();
      // A day has minutes 0 to 1439; a larger count has no time of day, and the cell becomes null.
      if (d.minutes >= 1440) return std::nullopt;
      return std::pair{kDay1900 + chr::days(d.days), std::int64_t{d.minutes} * 60 * 1'000'000'000};
    }
    case TdsValueKind::Datetime2: {
      const auto& d = v.as<morvath::TdsDatetime2>();
      return std::pair{kDay1 + chr::days(d.days), time_nanos(d.time)};
    }
    default:
      return std::nullopt;
  }
}

std::string guid_text(const morvath::TdsGuid& g) {
  std::string hex;
  for (std::size_t i = 0; i < g.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 cut 16 bytes into groups of 8-4-4-4-12 digits. The bytes
    // are written in the order the array holds them.
    if (i == 4 || i == 6 || i == 8 || i == 10) hex += '-';
    hex += fmt::format("{:02x}", g[i]);
  }
  return hex;
}

// The exact amount in ten-thousandths, written with four decimals.
std::string money_text(std::int64_t ten_thousandths) {
  const bool negative = ten_thousandths < 0;
  // Negating in unsigned arithmetic also works for the smallest 64-bit value, which has no
  // positive counterpart. The sign is written apart because the whole part may be zero: -5 becomes
  // "-0.0005".
  const std::uint64_t magnitude = negative ? std::uint64_t(0) - static_cast<std::uint64_t>(ten_thousandths)
                                           : static_cast<std::uint64_t>(ten_thousandths);
  return fmt::format("{}{}.{:04}", negative ? "-" : "", magnitude / 10000, magnitude % 10000);
}

void add_float(ResultRows& rows, double d) {
  // NaN and the infinities have no JSON number, so they are stored as null.
  if (std::isfinite(d)) {
    rows.add_double(d);
  } else {
    rows.add_null();
  }
}

void add_value(ResultRows& rows, TdsColumnType type, const TdsValue& v) {
  using T = TdsColumnType;
  // Nulls leave first, so the typed reads below find a value of the kind they ask for.
  if (type == T::Null || v.is_null()) return rows.add_null();
  if (type == T::Udt) return rows.add_text("(udt)");
  if (type == T::SSVariant) return rows.add_text("(sql_variant)");
  switch (v.kind()) {
    case TdsValueKind::Bit:
      return rows.add_bool(v.as<bool>());
    case TdsValueKind::U8:
      return rows.add_int(v.as<std::uint8_t>());
    case TdsValueKind::I16:
      return rows.add_int(v.as<std::int16_t>());
    case TdsValueKind::I32:
      return rows.add_int(v.as<std::int32_t>());
    // Digits as text: a JSON number would lose them past 2^53.
    case TdsValueKind::I64:
      return rows.add_text(std::to_string(v.as<std::int64_t>()));
    case TdsValueKind::F32:
      return add_float(rows, v.as<float>());
    case TdsValueKind::F64:
      // A money amount can arrive under the F64 kind. It is asked for before the double is read,
      // so that its four decimals stay exact.
      if (auto money = v.money_ten_thousandths()) return rows.add_text(money_text(*money));
      return add_float(rows, v.as<double>());
    case TdsValueKind::Numeric:
      return rows.add_text(morvath::tds_numeric_to_text(v.as<morvath::TdsNumeric>()));
    case TdsValueKind::Guid:
      return rows.add_text(guid_text(v.as<morvath::TdsGuid>()));
    case TdsValueKind::String:
    case TdsValueKind::Xml:
      return rows.add_text(v.as<std::string>());
    case TdsValueKind::Binary:
      return rows.add_text(base64_encode(v.as<std::vector<std::uint8_t>>()));
    case TdsValueKind::Date:
      if (auto text = date_text(kDay1 + chr::days(v.as<std::uint32_t>()))) return rows.add_text(*text);
      return rows.add_null();
    case TdsValueKind::Time:
      return rows.add_text(time_text(time_nanos(v.as<morvath::TdsTime>())));
    case TdsValueKind::Datetime:
    case TdsValueKind::SmallDatetime:
    case TdsValueKind::Datetime2: {
      auto dt = date_time_of(v);
      auto date = dt ? date_text(dt->first) : std::nullopt;
      if (!date) return rows.add_null();
      return rows.add_text(*date + " " + time_text(dt->second));
    }
    case TdsValueKind::DatetimeOffset: {
      const auto& o = v.as<morvath::TdsDatetimeOffset>();
      // 840 minutes are 14 hours. The limit also keeps the shift below one day, so a single day's
      // correction afterwards is enough.
      if (o.offset_minutes < -840 || o.offset_minutes > 840) return rows.add_null();
      // The local time in whole days and nanoseconds of the day: a day count times the
      // nanoseconds of a day leaves the 64-bit range outside the years 1677 to 2262.
      std::int64_t nanos = time_nanos(o.utc.time) + std::int64_t{o.offset_minutes} * 60 * 1'000'000'000;
      chr::sys_days day = kDay1 + chr::days(o.utc.days);
      // 23:30 UTC at +60 minutes gives 24:30, which becomes 00:30 on the next day; 00:30 at -60
      // gives -00:30, which becomes 23:30 on the day before.
      if (nanos < 0) {
        nanos += kNanosPerDay;
        day -= chr::days(1);
      } else if (nanos >= kNanosPerDay) {
        nanos -= kNanosPerDay;
        day += chr::days(1);
      }
      auto date = date_text(day);
      if (!date) return rows.add_null();
      // The sign comes from the offset itself, because -30 / 60 is 0 and would lose it: -30 is
      // written "-00:30".
      const int off = std::abs(o.offset_minutes);
      return rows.add_text(fmt::format("{}T{}{}{:02}:{:02}", *date, time_text(nanos),
                                       o.offset_minutes < 0 ? '-' : '+', off / 60, off % 60));
    }
  }
  // Reached for a kind without a case above; the null keeps later cells in their own columns.
  rows.add_null();
}

}  // namespace

ResultColumn mssql_result_column(const morvath::TdsColumn& column) {
  const TypeRow& t = kTypes[static_cast<std::size_t>(column.type)];
  ResultColumn c;
  c.name = column.name;
  c.type = t.name;
  c.kind = t.primitive;
  c.editability = t.editability;
  c.nullable = true;
  return c;
}

void mssql_add_cell(ResultRows& rows, const morvath::TdsColumn& column, const TdsValue& value) {
  add_value(rows, column.type, value);
}

}  // namespace quillmere
