#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace morvath {

__extension__ typedef __int128 TdsInt128;
__extension__ typedef unsigned __int128 TdsUInt128;

// The kinds of a cell or parameter value; every kind can be NULL.
enum class TdsValueKind : uint8_t {
  U8,
  I16,
  I32,
  I64,
  F32,
  F64,
  Bit,
  String,
  Guid,
  Binary,
  Numeric,
  Xml,
  Datetime,
  SmallDatetime,
  Time,
  Date,
  Datetime2,
  DatetimeOffset
};

struct TdsNumeric {
  TdsInt128 value = 0;  // the number times 10^scale
  uint8_t scale = 0;
  bool operator==(const TdsNumeric&) const = default;
};

// A time of day in units of 10^-scale seconds.
struct TdsTime {
  uint64_t increments = 0;
  uint8_t scale = 7;
  bool operator==(const TdsTime&) const = default;
};

// datetime: days since 1900-01-01 and 1/300 seconds since midnight.
struct TdsDatetime {
  int32_t days = 0;
  uint32_t ticks = 0;
  bool operator==(const TdsDatetime&) const = default;
};

// smalldatetime: days since 1900-01-01 and minutes since midnight.
struct TdsSmallDatetime {
  uint16_t days = 0;
  uint16_t minutes = 0;
  bool operator==(const TdsSmallDatetime&) const = default;
};

// datetime2: days since 0001-01-01 and the time of day.
struct TdsDatetime2 {
  uint32_t days = 0;
  TdsTime time;
  bool operator==(const TdsDatetime2&) const = default;
};

// datetimeoffset: the UTC date and time and the offset of the local time in minutes.
struct TdsDatetimeOffset {
  TdsDatetime2 utc;
  int16_t offset_minutes = 0;
  bool operator==(const TdsDatetimeOffset&) const = default;
};

// A GUID in canonical order: the bytes as the text form writes them.
using TdsGuid = std::array<uint8_t, 16>;

// A parameter or cell value. `data` holds std::monostate for NULL; strings and XML are UTF-8.
class TdsValue {
 public:
  using Data = std::variant<std::monostate, uint8_t, int16_t, int32_t, int64_t, float, double, bool,
                            std::string, TdsGuid, std::vector<uint8_t>, TdsNumeric, TdsDatetime,
                            TdsSmallDatetime, TdsTime, uint32_t, TdsDatetime2, TdsDatetimeOffset>;

  static TdsValue null_of(TdsValueKind kind) { return TdsValue(kind, std::monostate{}); }
  static TdsValue u8(uint8_t v) { return TdsValue(TdsValueKind::U8, v); }
  static TdsValue i16(int16_t v) { return TdsValue(TdsValueKind::I16, v); }
  static TdsValue i32(int32_t v) { return TdsValue(TdsValueKind::I32, v); }
  static TdsValue i64(int64_t v) { return TdsValue(TdsValueKind::I64, v); }
  static TdsValue f32(float v) { return TdsValue(TdsValueKind::F32, v); }
  static TdsValue f64(double v) { return TdsValue(TdsValueKind::F64, v); }
  // Money: the float read and the exact amount in ten-thousandths.
  static TdsValue money(int64_t ten_thousandths);
  static TdsValue bit(bool v) { return TdsValue(TdsValueKind::Bit, v); }
  static TdsValue string(std::optional<std::string> v);
  static TdsValue xml(std::string v) {
    return TdsValue(TdsValueKind::Xml, Data(std::in_place_index<8>, std::move(v)));
  }
  static TdsValue binary(std::optional<std::vector<uint8_t>> v);
  static TdsValue numeric(TdsInt128 value, uint8_t scale) {
    return TdsValue(TdsValueKind::Numeric, TdsNumeric{value, scale});
  }
  static TdsValue guid(const TdsGuid& v) { return TdsValue(TdsValueKind::Guid, v); }
  static TdsValue date(uint32_t days) { return TdsValue(TdsValueKind::Date, days); }
  static TdsValue time(TdsTime v) { return TdsValue(TdsValueKind::Time, v); }
  static TdsValue datetime(TdsDatetime v) { return TdsValue(TdsValueKind::Datetime, v); }
  static TdsValue smalldatetime(TdsSmallDatetime v) { return TdsValue(TdsValueKind::SmallDatetime, v); }
  static TdsValue datetime2(TdsDatetime2 v) { return TdsValue(TdsValueKind::Datetime2, v); }
  static TdsValue datetimeoffset(TdsDatetimeOffset v) { return TdsValue(TdsValueKind::DatetimeOffset, v); }

  TdsValueKind kind() const { return kind_; }
  bool is_null() const { return data_.index() == 0; }
  const Data& data() const { return data_; }
  template <typename T>
  const T& as() const {
    return std::get<T>(data_);
  }
  // Set on money cells only: the exact amount in ten-thousandths beside the float read.
  std::optional<int64_t> money_ten_thousandths() const { return money_; }

  bool operator==(const TdsValue&) const = default;

 private:
  TdsValue(TdsValueKind kind, Data data) : kind_(kind), data_(std::move(data)) {}

  TdsValueKind kind_;
  Data data_;
  std::optional<int64_t> money_;
};

// The debug form of a value used in conversion messages: kind and content, never abbreviated.
std::string tds_value_debug(const TdsValue& value);

// The declared type text of a parameter in the sp_executesql declaration list.
std::string tds_declared_type_name(const TdsValue& value);

// Scale plus the digits of a nonzero integer part (at least one in all): the declared precision.
unsigned tds_numeric_precision(const TdsNumeric& n);

// "-", integer part, then "." and the fraction zero-padded to the scale (none for scale 0).
std::string tds_numeric_to_text(const TdsNumeric& n);

// The 35 column types in their fixed order.
enum class TdsColumnType : uint8_t {
  Null,
  Bit,
  Int1,
  Int2,
  Int4,
  Int8,
  Datetime4,
  Float4,
  Float8,
  Money,
  Datetime,
  Money4,
  Guid,
  Intn,
  Bitn,
  Decimaln,
  Numericn,
  Floatn,
  Datetimen,
  Daten,
  Timen,
  Datetime2,
  DatetimeOffsetn,
  BigVarBin,
  BigVarChar,
  BigBinary,
  BigChar,
  NVarchar,
  NChar,
  Xml,
  Udt,
  Text,
  Image,
  NText,
  SSVariant
};

// The collation of a character column: its code page decides how varchar bytes read.
struct TdsCollation {
  uint32_t info = 0;  // LCID in the low 20 bits, then the comparison flags
  uint8_t sort_id = 0;
  bool operator==(const TdsCollation&) const = default;
};

struct TdsColumn {
  std::string name;
  TdsColumnType type = TdsColumnType::Null;
  uint8_t wire_type = 0;    // the TYPE_INFO byte as sent
  uint32_t max_length = 0;  // the declared length (0xFFFF for PLP types of 2-byte length)
  uint8_t precision = 0;
  uint8_t scale = 0;
  std::optional<TdsCollation> collation;
  bool plp = false;
};

using TdsColumns = std::shared_ptr<const std::vector<TdsColumn>>;

// One row of a result set. Typed reads give none for NULL and throw a conversion error for a
// cell of another kind or an index out of range.
class TdsRow {
 public:
  TdsRow(TdsColumns columns, std::vector<TdsValue> cells, uint32_t result_set)
      : columns_(std::move(columns)), cells_(std::move(cells)), result_set_(result_set) {}

  const TdsColumns& columns() const { return columns_; }
  const std::vector<TdsValue>& cells() const { return cells_; }
  uint32_t result_set() const { return result_set_; }
  const TdsValue& cell(size_t index) const;

  std::optional<uint8_t> get_u8(size_t index) const;
  std::optional<int16_t> get_i16(size_t index) const;
  std::optional<int32_t> get_i32(size_t index) const;
  std::optional<int64_t> get_i64(size_t index) const;
  std::optional<float> get_f32(size_t index) const;
  std::optional<double> get_f64(size_t index) const;
  std::optional<bool> get_bit(size_t index) const;
  std::optional<std::string> get_str(size_t index) const;

 private:
  template <typename T>
  std::optional<T> get(size_t index, TdsValueKind kind, const char* wanted) const;

  TdsColumns columns_;
  std::vector<TdsValue> cells_;
  uint32_t result_set_;
};

}  // namespace morvath
