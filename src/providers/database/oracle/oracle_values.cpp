/*
 * Turns the driver's column descriptions and cells into the common result form. One table indexed
 * by OracleType decides both how a column is described and how its cells are written, so the two
 * stay in step. convert_oracle_columns is called for a result set first, and the types it returns
 * then drive append_oracle_row for each row. Dates and intervals are formatted here from their
 * numeric fields, so the session's date format settings play no part in their text.
 */
#include "providers/database/oracle/oracle_values.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdlib>

#include "support/crypto/base64.h"

namespace quillmere {
namespace {

// How each type's cells are written.
enum class CellForm : std::uint8_t {
  // Decimals use this form as well, so their digits are not passed through a double here.
  Text,
  Base64,
  Number,
  Datetime,
  Rfc3339,
  IntervalDs,
  IntervalYm,
  Bool,
  // The value is not read at all; a constant text stands in its place.
  Fixed
};

// A kind of nullopt marks a type with no matching parameter kind, such as a ref cursor.
struct TypeRow {
  const char* native_name;
  ColumnValueKind kind;
  Editability editability;
  CellForm form;
};

// In the order of OracleType.
constexpr TypeRow kTypeTable[] = {
    {"varchar2", ParamKind::String, Editability::Native, CellForm::Text},
    {"nvarchar2", ParamKind::String, Editability::Native, CellForm::Text},
    {"char", ParamKind::String, Editability::Native, CellForm::Text},
    {"nchar", ParamKind::String, Editability::Native, CellForm::Text},
    {"rowid", ParamKind::String, Editability::Native, CellForm::Text},
    {"raw", ParamKind::Bytes, Editability::Native, CellForm::Base64},
    {"binary_float", ParamKind::Float32, Editability::Native, CellForm::Number},
    {"binary_double", ParamKind::Float64, Editability::Native, CellForm::Number},
    {"number", ParamKind::Decimal, Editability::Native, CellForm::Text},
    {"float", ParamKind::Decimal, Editability::Native, CellForm::Text},
    {"date", ParamKind::Datetime, Editability::Native, CellForm::Datetime},
    {"timestamp", ParamKind::Datetime, Editability::Native, CellForm::Datetime},
    {"timestamp with time zone", ParamKind::Datetime, Editability::Native, CellForm::Rfc3339},
    {"timestamp with local time zone", ParamKind::Datetime, Editability::Native, CellForm::Rfc3339},
    {"interval day to second", ParamKind::String, Editability::Degraded, CellForm::IntervalDs},
    {"interval year to month", ParamKind::String, Editability::Degraded, CellForm::IntervalYm},
    {"clob", ParamKind::String, Editability::Native, CellForm::Text},
    {"nclob", ParamKind::String, Editability::Native, CellForm::Text},
    {"blob", ParamKind::Bytes, Editability::Native, CellForm::Base64},
    {"bfile", ParamKind::Bytes, Editability::Native, CellForm::Base64},
    {"ref cursor", std::nullopt, Editability::Degraded, CellForm::Fixed},
    {"boolean", ParamKind::Bool, Editability::Native, CellForm::Bool},
    {"object", std::nullopt, Editability::Degraded, CellForm::Fixed},
    {"long", ParamKind::String, Editability::Native, CellForm::Text},
    {"long raw", ParamKind::Bytes, Editability::Native, CellForm::Base64},
    {"json", ParamKind::Json, Editability::Native, CellForm::Text},
    {"xmltype", std::nullopt, Editability::Degraded, CellForm::Text},
    {"number", ParamKind::Int64, Editability::Native, CellForm::Text},
    {"number", ParamKind::Int64, Editability::Native, CellForm::Text},
};
// Catches a type added without a row, or the reverse, provided NativeUint stays the last
// enumerator. It compares counts only, so the order of the rows must be kept by hand.
static_assert(std::size(kTypeTable) == static_cast<std::size_t>(OracleType::NativeUint) + 1);

const TypeRow& type_row(OracleType type) { return kTypeTable[static_cast<std::size_t>(type)]; }

// ".120", ".123456", ".000000001" or nothing: the fewest of 3, 6, 9 digits that hold the value.
std::string fraction_text(std::uint32_t nanos) {
  // The tests go from coarse to fine: 120000000 divides by a million and gives .120, 123456000
  // only by a thousand and gives .123456, and 1 falls through to .000000001. The zero padding
  // keeps the place value, so 5000000 gives .005.
  if (nanos == 0) return {};
  if (nanos % 1000000 == 0) return fmt::format(".{:03}", nanos / 1000000);
  if (nanos % 1000 == 0) return fmt::format(".{:06}", nanos / 1000);
  return fmt::format(".{:09}", nanos);
}

// Pads to the column's leading precision without ever cutting: at precision 2, 1 becomes 01 and
// 123 stays 123. A precision outside 2 to 9 leaves the number unpadded.
std::string padded(std::uint64_t value, std::int64_t precision) {
  if (precision >= 2 && precision <= 9) return fmt::format("{:0{}}", value, precision);
  return std::to_string(value);
}

// Drops the sign, which the interval texts write once in front of the whole value.
std::uint64_t magnitude(std::int64_t value) { return static_cast<std::uint64_t>(value < 0 ? -value : value); }

// Expects a value that is not null; the caller has already handled those.
void append_cell(const OracleColumnType& type, const OracleValue& value, ResultRows& rows) {
  switch (type_row(type.type).form) {
    case CellForm::Text:
      rows.add_text(value.read_text());
      return;
    case CellForm::Base64: {
      // The local must outlive the view, which points into its buffer.
      const auto bytes = value.read_bytes();
      rows.add_text(base64_encode(ByteView(bytes.data(), bytes.size())));
      return;
    }
    case CellForm::Number: {
      const double number = value.read_double();
      // BINARY_FLOAT and BINARY_DOUBLE can hold NaN and the infinities, which become null cells.
      if (std::isfinite(number)) {
        rows.add_double(number);
      } else {
        rows.add_null();
      }
      return;
    }
    case CellForm::Datetime:
      rows.add_text(oracle_datetime_text(value.read_timestamp()));
      return;
    case CellForm::Rfc3339: {
      const auto text = oracle_rfc3339_text(value.read_timestamp());
      if (text) {
        rows.add_text(*text);
      } else {
        rows.add_null();
      }
      return;
    }
    case CellForm::IntervalDs:
      rows.add_text(oracle_interval_ds_text(value.read_interval_ds(), type));
      return;
    case CellForm::IntervalYm:
      rows.add_text(oracle_interval_ym_text(value.read_interval_ym(), type));
      return;
    case CellForm::Bool: {
      const auto flag = value.read_bool();
      if (flag) {
        rows.add_bool(*flag);
      } else {
        rows.add_null();
      }
      return;
    }
    case CellForm::Fixed:
      rows.add_text(type.type == OracleType::RefCursor ? "(ref cursor)" : "(object)");
      return;
  }
}

}  // namespace

OracleResultColumns convert_oracle_columns(const std::vector<OracleColumnInfo>& info) {
  OracleResultColumns result;
  result.columns.reserve(info.size());
  result.types.reserve(info.size());
  for (const auto& column : info) {
    const TypeRow& row = type_row(column.type.type);
    ResultColumn converted;
    converted.name = column.name;
    converted.type = row.native_name;
    converted.native_type_name = row.native_name;
    // A NUMBER with scale 0, such as NUMBER(10,0), is described as an integer, and NUMBER(10,2)
    // stays a decimal. Only the kind changes: the cell is still written as text, since the form
    // depends on the type alone.
    converted.kind =
        column.type.type == OracleType::Number && column.type.scale == 0 ? ParamKind::Int64 : row.kind;
    converted.editability = row.editability;
    converted.nullable = column.nullable;
    result.columns.push_back(std::move(converted));
    // Pushed in step with the descriptor, so index i means the same column in both vectors.
    result.types.push_back(column.type);
  }
  return result;
}

void append_oracle_row(const std::vector<OracleColumnType>& types, const OracleRow& row, ResultRows& rows) {
  for (std::size_t i = 0; i < types.size(); ++i) {
    // The size test must come first, as a row may be shorter than the column list. Cells beyond
    // the list are ignored.
    if (i >= row.size() || row[i].is_null()) {
      rows.add_null();
      continue;
    }
    // A cell is written whole or not at all: every read happens before anything is added.
    try {
      append_cell(types[i], row[i], rows);
    } catch (const OracleDriverError&) {
      // The null keeps the row at one cell per column, so the cells after it stay under their own
      // columns.
      rows.add_null();
    }
  }
  rows.end_row();
}

// Writes the fields as they come, without a range check, and leaves out the time zone offset.
std::string oracle_datetime_text(const OracleTimestamp& value) {
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}{}", value.year, value.month, value.day, value.hour,
                     value.minute, value.second, fraction_text(value.fsecond));
}

std::optional<std::string> oracle_rfc3339_text(const OracleTimestamp& value) {
  // Both parts carry the sign: -5 hours and -30 minutes give -19800 seconds.
  const int offset = value.tz_hour_offset * 3600 + value.tz_minute_offset * 60;
  // 86399 is one second short of a day, so 23:59 either way passes and 24:00 does not.
  if (std::abs(offset) > 86399) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(value.year), std::chrono::month(value.month),
                                         std::chrono::day(value.day)};
  // ok() looks at the date as a whole, so 30 February is refused although its day and month are
  // each in range.
  if (!date.ok() || value.hour > 23 || value.minute > 59 || value.second > 59) return std::nullopt;
  // A fraction of a second or more stands for a leap second, allowed on second 59 only.
  std::uint32_t nanos = value.fsecond;
  int second = value.second;
  // Second 59 with a fraction of 1500000000 passes and is written as 60.500. The same fraction on
  // second 12 gives none, as does 2000000000 on any second.
  if (nanos >= 2000000000u || (nanos >= 1000000000u && value.second != 59)) return std::nullopt;
  if (nanos >= 1000000000u) {
    nanos -= 1000000000u;
    second = 60;
  }
  // Taken from the absolute offset because the sign is written apart: -19800 gives 330 minutes and
  // so -05:30. A negative value would put a second minus sign into the minutes. A zero offset is
  // written +00:00.
  const int minutes = std::abs(offset) / 60;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}{:02}:{:02}", value.year, value.month, value.day,
                     value.hour, value.minute, second, fraction_text(nanos), offset < 0 ? '-' : '+',
                     minutes / 60, minutes % 60);
}

std::string oracle_interval_ds_text(const OracleIntervalDs& value, const OracleColumnType& type) {
  // Every part is checked because the leading ones may be zero: 0 days and -2 hours must still
  // give a minus, as in -00 02:00:00 at leading precision 2 and fractional precision 0.
  const bool negative =
      value.days < 0 || value.hours < 0 || value.minutes < 0 || value.seconds < 0 || value.fseconds < 0;
  std::string text = fmt::format("{}{} {:02}:{:02}:{:02}", negative ? '-' : '+',
                                 padded(magnitude(value.days), type.precision), magnitude(value.hours),
                                 magnitude(value.minutes), magnitude(value.seconds));
  const int p = type.fractional_precision;
  // The fraction is padded to nine digits and then cut, not rounded: at precision 3, 5000000 gives
  // .005 and 123999999 gives .123. At precision 0 the point is left out too.
  if (p >= 1 && p <= 9) text += "." + fmt::format("{:09}", magnitude(value.fseconds)).substr(0, p);
  return text;
}

std::string oracle_interval_ym_text(const OracleIntervalYm& value, const OracleColumnType& type) {
  // The months count as well, since 0 years and -3 months must give -00-03 at precision 2.
  const bool negative = value.years < 0 || value.months < 0;
  return fmt::format("{}{}-{:02}", negative ? '-' : '+', padded(magnitude(value.years), type.precision),
                     magnitude(value.months));
}

}  // namespace quillmere
