/*
 * Checks how Oracle column descriptions and values become the grid's columns and JSON cells.
 * `column` builds a description for `convert_oracle_columns`, while `convert_one` sends a single
 * value through `append_oracle_row` and reads the cell back. The cases fix the text form of dates,
 * intervals, binary data and numbers, and show that values which cannot be converted, and cells
 * missing from a short row, end up as null.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "providers/database/oracle/oracle_values.h"

namespace quillmere::testing {
namespace {

OracleColumnInfo column(std::string name, OracleType type, std::int8_t scale = 0) {
  OracleColumnInfo info;
  info.name = std::move(name);
  info.type.type = type;
  info.type.scale = scale;
  return info;
}

// Uses a result of one row and one column, so the value goes through the same path as a full row
// and comes back as cell (0, 0).
Json convert_one(OracleColumnType type, OracleValue value) {
  ResultRows rows;
  append_oracle_row({type}, {std::move(value)}, rows);
  return rows.cell_json(0, 0);
}

TEST(OracleValues, ColumnsTakeTheirTypeRowAndNoNameMakesAKey) {
  // ID and USER_ID differ only in type scale: 0 makes a NUMBER an Int64, 2 makes it a Decimal. The
  // XML column is expected to have no parameter kind at all.
  const auto converted =
      convert_oracle_columns({column("ID", OracleType::Number), column("USER_ID", OracleType::Number, 2),
                              column("NAME", OracleType::Varchar2), column("SPAN", OracleType::IntervalDs),
                              column("N", OracleType::NativeInt), column("X", OracleType::XmlType)});
  ASSERT_EQ(converted.columns.size(), 6u);
  for (const auto& c : converted.columns) EXPECT_FALSE(c.primary_key) << c.name;
  EXPECT_EQ(converted.columns[0].native_type_name, "number");
  EXPECT_EQ(converted.columns[0].kind, ParamKind::Int64);
  EXPECT_EQ(converted.columns[0].editability, Editability::Native);
  EXPECT_EQ(converted.columns[1].kind, ParamKind::Decimal);
  EXPECT_EQ(converted.columns[2].kind, ParamKind::String);
  EXPECT_EQ(converted.columns[3].editability, Editability::Degraded);
  EXPECT_EQ(converted.columns[3].native_type_name, "interval day to second");
  EXPECT_EQ(converted.columns[4].kind, ParamKind::Int64);
  EXPECT_EQ(converted.columns[5].kind, std::nullopt);
}

TEST(OracleValues, CellsOfEachForm) {
  OracleTimestamp date{2024, 3, 5, 14, 7, 9, 0};
  OracleTimestamp millis = date;
  // Fractions are in nanoseconds: 120000000 prints as .120 and 123456000 as .123456, while a zero
  // fraction prints no decimal point.
  millis.fsecond = 120000000;
  OracleTimestamp micros = date;
  micros.fsecond = 123456000;
  OracleTimestamp utc = millis;
  OracleTimestamp india = date;
  // Hours and minutes both carry the sign, so -5 and -30 together mean -05:30.
  india.tz_hour_offset = -5;
  india.tz_minute_offset = -30;
  OracleColumnType ds{OracleType::IntervalDs, 2, 0, 6};
  OracleColumnType ym{OracleType::IntervalYm, 2};
  struct Case {
    OracleColumnType type;
    OracleValueData value;
    Json cell;
  };
  // A negative interval has the sign on each field but prints it once, in front. For 0 years and
  // -3 months the years carry no sign, so the minus of -00-03 has to come from the months. Bytes
  // are written as Base64: 1, 2, 3 gives AQID. NaN and infinity become null because JSON has no
  // number for them. Integers are expected as strings, which keeps 18446744073709551615 exact for
  // readers that hold numbers as doubles.
  const std::vector<Case> cases = {
      {{OracleType::Date}, date, "2024-03-05 14:07:09"},
      {{OracleType::Timestamp}, millis, "2024-03-05 14:07:09.120"},
      {{OracleType::Timestamp}, micros, "2024-03-05 14:07:09.123456"},
      {{OracleType::TimestampTz}, utc, "2024-03-05T14:07:09.120+00:00"},
      {{OracleType::TimestampTz}, india, "2024-03-05T14:07:09-05:30"},
      {ds, OracleIntervalDs{1, 2, 3, 4, 500000000}, "+01 02:03:04.500000"},
      {ds, OracleIntervalDs{-1, -2, -3, -4, -500000000}, "-01 02:03:04.500000"},
      {ym, OracleIntervalYm{2, 3}, "+02-03"},
      {ym, OracleIntervalYm{0, -3}, "-00-03"},
      {{OracleType::Raw}, std::vector<std::uint8_t>{1, 2, 3}, "AQID"},
      {{OracleType::Blob}, std::vector<std::uint8_t>{}, ""},
      {{OracleType::BinaryDouble}, 1.5, 1.5},
      {{OracleType::BinaryDouble}, std::nan(""), nullptr},
      {{OracleType::BinaryFloat}, -INFINITY, nullptr},
      {{OracleType::Number}, std::string("42"), "42"},
      {{OracleType::Number, 10, 2}, std::string("3.14"), "3.14"},
      {{OracleType::NativeInt}, std::int64_t{-9}, "-9"},
      {{OracleType::NativeUint}, std::uint64_t{18446744073709551615ull}, "18446744073709551615"},
      {{OracleType::Boolean}, true, true},
      {{OracleType::Boolean}, std::string("1"), nullptr},
      {{OracleType::RefCursor}, OracleOpaque{}, "(ref cursor)"},
      {{OracleType::Object}, OracleOpaque{}, "(object)"},
      {{OracleType::Json}, std::string(R"({"a":1})"), R"({"a":1})"},
      {{OracleType::Clob}, OracleUnreadable{"OCI Error: ORA-22922: nonexistent LOB value"}, nullptr},
      {{OracleType::Varchar2}, OracleNull{}, nullptr},
      // A value in a form its type cannot read gives null.
      {{OracleType::Date}, std::string("2024"), nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(convert_one(c.type, OracleValue(c.value)), c.cell) << c.cell.dump();
  }
}

TEST(OracleValues, ImpossibleZonedTimestampsAreNull) {
  // A leap day in the last second before midnight, so changing one field is enough to make the
  // date or time impossible: 2023 has no 29 February.
  OracleTimestamp base{2024, 2, 29, 23, 59, 59, 0};
  // Asserted first so that each null below is due to the changed field and not to the base.
  ASSERT_EQ(oracle_rfc3339_text(base), "2024-02-29T23:59:59+00:00");
  // Changes a copy, so the cases do not affect one another.
  auto with = [&](auto change) {
    OracleTimestamp t = base;
    change(t);
    return oracle_rfc3339_text(t);
  };
  EXPECT_EQ(with([](auto& t) { t.year = 2023; }), std::nullopt);
  EXPECT_EQ(with([](auto& t) { t.hour = 24; }), std::nullopt);
  EXPECT_EQ(with([](auto& t) { t.tz_hour_offset = 24; }), std::nullopt);
  // A fraction of 1000000000 ns is a whole second and is refused at second 58. The next case
  // refuses two whole seconds at second 59.
  EXPECT_EQ(with([](auto& t) { t.second = 58, t.fsecond = 1000000000; }), std::nullopt);
  EXPECT_EQ(with([](auto& t) { t.fsecond = 2000000000; }), std::nullopt);
  // The largest offset tried that is still accepted; an hour offset of 24 was refused above.
  EXPECT_EQ(with([](auto& t) { t.tz_hour_offset = 23, t.tz_minute_offset = 59; }),
            "2024-02-29T23:59:59+23:59");
}

TEST(OracleValues, AShortRowGetsNullForTheMissingCells) {
  ResultRows rows;
  // Two column types but one value: the row must still get two cells, or later columns would have
  // nothing to read.
  append_oracle_row({{OracleType::Varchar2}, {OracleType::Number}}, {OracleValue(std::string("a"))}, rows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.cell_json(0, 0), "a");
  EXPECT_EQ(rows.cell_json(0, 1), nullptr);
}

}  // namespace
}  // namespace quillmere::testing
