/*
 * Builds database values, reads them back from rows and describes them as text. A TdsValue pairs a
 * kind with variant content in which std::monostate means NULL; the kind is needed beside the
 * content because strings and XML share one alternative. TdsRow's typed getters all pass through
 * get, which fetches the value with cell and puts its tds_value_debug text into the error when the
 * kind does not match. For parameters, tds_declared_type_name derives the SQL type from the kind
 * and, for strings, binary data and numerics, from the content too.
 */
#include "morvath/wire/value.h"

#include <fmt/format.h>

#include "morvath/wire/error.h"

namespace morvath {
namespace {

// Compared with the UTF-8 size, although nvarchar(4000) counts UTF-16 units. UTF-8 never has fewer
// bytes than UTF-16 has units, so a text within the limit fits; one of 3000 two-byte characters is
// 6000 bytes and is declared as max although it would fit.
constexpr size_t kNvarcharLimitBytes = 4000;
constexpr size_t kNvarcharMaxLimitBytes = 1073741824;
constexpr size_t kVarbinaryLimitBytes = 8000;

std::string u128_to_text(TdsUInt128 v) {
  // The loop below produces no digit for zero. It is written by hand because std::to_string has no
  // overload for 128-bit integers.
  if (v == 0) return "0";
  std::string digits;
  while (v != 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return digits;
}

TdsUInt128 magnitude(TdsInt128 v) {
  // Negating the smallest 128-bit value would overflow, so 1 is added before the negation and
  // again after it as unsigned: -5 becomes 4, then 5.
  return v < 0 ? static_cast<TdsUInt128>(-(v + 1)) + 1 : static_cast<TdsUInt128>(v);
}

const char* kind_name(TdsValueKind kind) {
  // Indexed by the enum's number, so the names must stay in the order of TdsValueKind and grow
  // with it.
  static const char* const names[] = {
      "U8",     "I16",     "I32", "I64",      "F32",           "F64",  "Bit",  "String",    "Guid",
      "Binary", "Numeric", "Xml", "Datetime", "SmallDatetime", "Time", "Date", "Datetime2", "DatetimeOffset"};
  return names[static_cast<size_t>(kind)];
}

std::string content_debug(const TdsValue& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "None";
        } else if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, int16_t>) {
          return fmt::format("{}", static_cast<int>(x));
        } else if constexpr (std::is_arithmetic_v<T>) {
          // Also takes bool, printed as true or false, and the uint32_t of a date, printed as its
          // day number.
          return fmt::format("{}", x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return fmt::format("\"{}\"", x);
        } else if constexpr (std::is_same_v<T, TdsGuid> || std::is_same_v<T, std::vector<uint8_t>>) {
          std::string out = "[";
          for (size_t i = 0; i < x.size(); ++i)
            out += fmt::format("{}{}", i ? ", " : "", static_cast<int>(x[i]));
          return out + "]";
        } else if constexpr (std::is_same_v<T, TdsNumeric>) {
          return tds_numeric_to_text(x);
        } else if constexpr (std::is_same_v<T, TdsDatetime>) {
          return fmt::format("days {} ticks {}", x.days, x.ticks);
        } else if constexpr (std::is_same_v<T, TdsSmallDatetime>) {
          return fmt::format("days {} minutes {}", x.days, x.minutes);
        } else if constexpr (std::is_same_v<T, TdsTime>) {
          return fmt::format("increments {} scale {}", x.increments, static_cast<int>(x.scale));
        } else if constexpr (std::is_same_v<T, TdsDatetime2>) {
          return fmt::format("days {} increments {} scale {}", x.days, x.time.increments,
                             static_cast<int>(x.time.scale));
        } else {
          // TdsDatetimeOffset is the one alternative left here; a new one in Data needs a branch
          // of its own above.
          return fmt::format("days {} increments {} scale {} offset {}", x.utc.days, x.utc.time.increments,
                             static_cast<int>(x.utc.time.scale), x.offset_minutes);
        }
      },
      v.data());
}

}  // namespace

TdsValue TdsValue::money(int64_t ten_thousandths) {
  // The double serves ordinary reads as F64 but can be inexact, so the integer amount is kept as
  // well: 12345 gives 1.2345.
  TdsValue v(TdsValueKind::F64, static_cast<double>(ten_thousandths) / 10000.0);
  v.money_ = ten_thousandths;
  return v;
}

TdsValue TdsValue::string(std::optional<std::string> v) {
  if (!v) return null_of(TdsValueKind::String);
  // Index 8 is std::string in Data. TdsValue::xml uses the same index, so the two must change
  // together if the alternatives move.
  return TdsValue(TdsValueKind::String, Data(std::in_place_index<8>, std::move(*v)));
}

TdsValue TdsValue::binary(std::optional<std::vector<uint8_t>> v) {
  if (!v) return null_of(TdsValueKind::Binary);
  return TdsValue(TdsValueKind::Binary, std::move(*v));
}

std::string tds_value_debug(const TdsValue& value) {
  // An int of 5 prints as I32(Some(5)), its NULL as I32(None).
  if (value.is_null()) return fmt::format("{}(None)", kind_name(value.kind()));
  return fmt::format("{}(Some({}))", kind_name(value.kind()), content_debug(value));
}

std::string tds_numeric_to_text(const TdsNumeric& n) {
  TdsUInt128 mag = magnitude(n.value);
  TdsUInt128 pow = 1;
  // Capped at 38 because 10^39 no longer fits in 128 bits.
  for (uint8_t i = 0; i < n.scale && i < 38; ++i) pow *= 10;
  // The sign is written separately since the integer part may be zero: -5 at scale 2 has magnitude
  // 5, giving 0 and a remainder of 5, padded to -0.05.
  std::string out = n.value < 0 ? "-" : "";
  out += u128_to_text(mag / pow);
  if (n.scale == 0) return out;
  out += ".";
  std::string frac = u128_to_text(mag % pow);
  return out + std::string(n.scale > frac.size() ? n.scale - frac.size() : 0, '0') + frac;
}

unsigned tds_numeric_precision(const TdsNumeric& n) {
  TdsUInt128 pow = 1;
  for (uint8_t i = 0; i < n.scale && i < 38; ++i) pow *= 10;
  const TdsUInt128 whole = magnitude(n.value) / pow;
  // A zero integer part takes no digit of its own beside a fraction: 0.5 is numeric(1,1).
  if (whole == 0 && n.scale > 0) return n.scale;
  // 12345 at scale 2 has the integer part 123, so the precision is 2 + 3 = 5. Zero at scale 0
  // counts as one digit.
  return n.scale + static_cast<unsigned>(u128_to_text(whole).size());
}

std::string tds_declared_type_name(const TdsValue& value) {
  switch (value.kind()) {
    case TdsValueKind::U8:
      return "tinyint";
    case TdsValueKind::I16:
      return "smallint";
    case TdsValueKind::I32:
      return "int";
    case TdsValueKind::I64:
      return "bigint";
    case TdsValueKind::F32:
      return "float(24)";
    case TdsValueKind::F64:
      return "float(53)";
    case TdsValueKind::Bit:
      return "bit";
    case TdsValueKind::String: {
      // NULL is tested first, as reading a string out of std::monostate would throw.
      if (value.is_null() || value.as<std::string>().size() <= kNvarcharLimitBytes) return "nvarchar(4000)";
      return value.as<std::string>().size() <= kNvarcharMaxLimitBytes ? "nvarchar(max)" : "ntext(max)";
    }
    case TdsValueKind::Guid:
      return "uniqueidentifier";
    case TdsValueKind::Binary:
      if (value.is_null() || value.as<std::vector<uint8_t>>().size() <= kVarbinaryLimitBytes)
        return "varbinary(8000)";
      return "varbinary(max)";
    case TdsValueKind::Numeric: {
      // A NULL has no digits to derive a precision and scale from.
      if (value.is_null()) return "numeric";
      const auto& n = value.as<TdsNumeric>();
      return fmt::format("numeric({},{})", tds_numeric_precision(n), static_cast<int>(n.scale));
    }
    case TdsValueKind::Xml:
      return "xml";
    case TdsValueKind::Datetime:
      return "datetime";
    case TdsValueKind::SmallDatetime:
      return "smalldatetime";
    case TdsValueKind::Time:
      return "time";
    case TdsValueKind::Date:
      return "date";
    case TdsValueKind::Datetime2:
      return "datetime2";
    case TdsValueKind::DatetimeOffset:
      return "datetimeoffset";
  }
  return "sql_variant";
}

const TdsValue& TdsRow::cell(size_t index) const {
  if (index >= cells_.size()) {
    throw TdsClientError::conversion(
        fmt::format("column index {} is out of range ({} columns)", index, cells_.size()));
  }
  return cells_[index];
}

template <typename T>
std::optional<T> TdsRow::get(size_t index, TdsValueKind kind, const char* wanted) const {
  const TdsValue& v = cell(index);
  // The kind is compared even for NULL, so a NULL of another kind throws instead of reading as
  // none. Nothing is widened either: get_i32 refuses an I16 cell.
  if (v.kind() != kind || (v.is_null() ? false : !std::holds_alternative<T>(v.data()))) {
    throw TdsClientError::conversion(
        fmt::format("cannot interpret {} as a {} value", tds_value_debug(v), wanted));
  }
  if (v.is_null()) return std::nullopt;
  return std::get<T>(v.data());
}

std::optional<uint8_t> TdsRow::get_u8(size_t i) const { return get<uint8_t>(i, TdsValueKind::U8, "u8"); }
std::optional<int16_t> TdsRow::get_i16(size_t i) const { return get<int16_t>(i, TdsValueKind::I16, "i16"); }
std::optional<int32_t> TdsRow::get_i32(size_t i) const { return get<int32_t>(i, TdsValueKind::I32, "i32"); }
std::optional<int64_t> TdsRow::get_i64(size_t i) const { return get<int64_t>(i, TdsValueKind::I64, "i64"); }
std::optional<float> TdsRow::get_f32(size_t i) const { return get<float>(i, TdsValueKind::F32, "f32"); }
// Also reads money cells, which have the kind F64.
std::optional<double> TdsRow::get_f64(size_t i) const { return get<double>(i, TdsValueKind::F64, "f64"); }
std::optional<bool> TdsRow::get_bit(size_t i) const { return get<bool>(i, TdsValueKind::Bit, "bool"); }
std::optional<std::string> TdsRow::get_str(size_t i) const {
  // An XML cell is refused although it too holds a std::string, because its kind differs.
  return get<std::string>(i, TdsValueKind::String, "String");
}

}  // namespace morvath
