/*
 * Checks value conversion in both directions: result cells and column descriptions on the way in,
 * statement parameters on the way out. The conversion tests call the functions directly, while the
 * last test runs whole reads against a scripted peer and looks at both the returned rows and the
 * RPC that was sent. Large integers come back as text in both parts, because a JSON reader that
 * uses doubles would change their digits.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "domain/database/param_kind.h"
#include "mssql/mssql_peer_fixture.h"
#include "providers/database/mssql/mssql_cells.h"
#include "providers/database/mssql/mssql_params_internal.h"
#include "support/error/app_error.h"

using namespace quillmere;
using morvath::TdsColumn;
using morvath::TdsColumnType;
using morvath::TdsValue;
using nlohmann::json;

namespace {

// Stores one value as a row of one cell and reads it back as JSON. end_row() closes the row before
// cell_json(0, 0) reads it.
json cell(TdsColumnType type, const TdsValue& v) {
  ResultRows rows;
  mssql_add_cell(rows, TdsColumn{.name = "c", .type = type}, v);
  rows.end_row();
  return rows.cell_json(0, 0);
}

TEST(MssqlCells, ConvertByColumnType) {
  using T = TdsColumnType;
  morvath::TdsDatetimeOffset noon_plus_two;
  noon_plus_two.utc.days = 738885;  // 2024-01-01
  // Times count units of 100 ns at scale 7. The stored time is UTC, so 10:00 with an offset of 120
  // minutes is written as 12:00:00+02:00.
  noon_plus_two.utc.time = {10ULL * 3600 * 10'000'000, 7};
  noon_plus_two.offset_minutes = 120;
  morvath::TdsDatetime2 fraction{738885, {12ULL * 3600 * 10'000'000 + 1234567, 7}};
  morvath::TdsDatetime2 noon{738885, {12ULL * 3600 * 10'000'000, 7}};
  // The column type decides the form: Int4 gives a JSON number, Int8 and Intn give text even for
  // -5, and a Null column gives null whatever the value. Days count from year 1 for date and
  // datetime2 (738885) and from 1900 for datetime (45290), both 2024-01-01. A datetime has 300
  // ticks a second, so 300 * 3600 + 1 is 01:00:00.003333333. A smalldatetime of 1440 minutes lies
  // past the end of the day and becomes null.
  const std::vector<std::tuple<T, TdsValue, json>> cases = {
      {T::Int8, TdsValue::i64(9007199254740993), "9007199254740993"},
      {T::Int4, TdsValue::i32(42), 42},
      {T::Intn, TdsValue::i64(-5), "-5"},
      {T::Bit, TdsValue::bit(true), true},
      {T::Money, TdsValue::money(0), "0.0000"},
      // Written from the exact amount: a 64-bit float would change the last digits.
      {T::Money, TdsValue::money(9223372036854775807), "922337203685477.5807"},
      {T::Money, TdsValue::money(-125000), "-12.5000"},
      {T::Numericn, TdsValue::numeric(7, 0), "7"},
      {T::Decimaln, TdsValue::numeric(-50, 2), "-0.50"},
      {T::Datetime2, TdsValue::datetime2(fraction), "2024-01-01 12:00:00.123456700"},
      {T::Datetime2, TdsValue::datetime2(noon), "2024-01-01 12:00:00"},
      {T::DatetimeOffsetn, TdsValue::datetimeoffset(noon_plus_two), "2024-01-01T12:00:00+02:00"},
      {T::Datetimen, TdsValue::datetime({45290, 300 * 3600 + 1}), "2024-01-01 01:00:00.003333333"},
      {T::Datetime4, TdsValue::smalldatetime({45290, 1440}), nullptr},
      {T::Daten, TdsValue::date(738885), "2024-01-01"},
      {T::Timen, TdsValue::time({15'000'000, 7}), "00:00:01.500"},
      {T::Float8, TdsValue::f64(std::nan("")), nullptr},
      {T::Float4, TdsValue::f32(0.25f), 0.25},
      {T::SSVariant, TdsValue::binary(std::vector<std::uint8_t>{0x38, 0}), "(sql_variant)"},
      {T::SSVariant, TdsValue::null_of(morvath::TdsValueKind::Binary), nullptr},
      {T::Udt, TdsValue::binary(std::vector<std::uint8_t>{1}), "(udt)"},
      {T::Udt, TdsValue::null_of(morvath::TdsValueKind::Binary), nullptr},
      {T::Null, TdsValue::i32(1), nullptr},
      {T::BigVarBin, TdsValue::binary(std::vector<std::uint8_t>{0xde, 0xad, 0xbe, 0xef}), "3q2+7w=="},
      {T::Guid,
       TdsValue::guid(
           {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}),
       "01234567-89ab-cdef-0123-456789abcdef"},
      {T::NVarchar, TdsValue::string("h\u00e9"), "h\u00e9"},
      {T::NVarchar, TdsValue::string(std::nullopt), nullptr},
  };
  for (const auto& [type, value, expected] : cases) {
    SCOPED_TRACE(expected.dump());
    EXPECT_EQ(cell(type, value), expected);
  }
}

TEST(MssqlCells, DescribeColumnsByTypeWithoutGuessingKeys) {
  const ResultColumn id = mssql_result_column(TdsColumn{.name = "Customer_ID", .type = TdsColumnType::Intn});
  EXPECT_EQ(id.type, "int");
  EXPECT_EQ(id.kind, ParamKind::Int64);
  EXPECT_EQ(id.editability, Editability::Native);
  // A name that ends in ID does not make the column a key.
  EXPECT_FALSE(id.primary_key);
  EXPECT_TRUE(id.nullable);
  EXPECT_EQ(mssql_result_column(TdsColumn{.name = "x", .type = TdsColumnType::Xml}).editability,
            Editability::Degraded);
  EXPECT_EQ(mssql_result_column(TdsColumn{.name = "n", .type = TdsColumnType::Null}).editability,
            Editability::Readonly);
  EXPECT_EQ(mssql_result_column(TdsColumn{.name = "m", .type = TdsColumnType::Money4}).type, "money");
}

TEST(MssqlParams, ConvertEachKind) {
  using namespace std::chrono;
  // Holds the local time and its offset. Sending subtracts the offset, so 12:00 at +120 minutes
  // must give the 10:00 UTC checked below.
  ParamDatetime dt{local_days(year(2024) / 1 / 1) + hours(12), minutes(120)};
  const ParamList params = {
      {std::monostate{}},
      {true},
      {std::int32_t{1}},
      {std::int64_t{2}},
      {1.5f},
      {2.5},
      {std::string(4000, 'a')},
      {std::string(4001, 'a')},
      {ParamDecimal{" -12.50 "}},
      {ParamDecimal{"+-5"}},
      {ParamDecimal{"--5"}},
      {ParamDate{year(1) / 1 / 2}},
      {ParamTime{microseconds(1'500'000)}},
      {dt},
      {ParamJson{json{{"a", 1}}}},
  };
  // One entry per parameter, in the same order. A string of 4000 characters still fits
  // nvarchar(4000) and 4001 needs max. -12.50 has four digits, two of them after the point, so it
  // is numeric(4,2).
  const std::vector<std::string> declared = {"nvarchar(4000)",
                                             "bit",
                                             "int",
                                             "bigint",
                                             "float(24)",
                                             "float(53)",
                                             "nvarchar(4000)",
                                             "nvarchar(max)",
                                             "numeric(4,2)",
                                             "numeric(1,0)",
                                             "numeric(1,0)",
                                             "date",
                                             "time",
                                             "datetimeoffset",
                                             "nvarchar(4000)"};
  const auto values = mssql_tds_params(params);
  ASSERT_EQ(values.size(), declared.size());
  for (std::size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(morvath::tds_declared_type_name(values[i]), declared[i]) << i;
  // Spaces around the text are dropped and the digits become an integer with a scale: -12.50 is
  // -1250 at scale 2.
  EXPECT_EQ(values[8].as<morvath::TdsNumeric>(), (morvath::TdsNumeric{-1250, 2}));
  EXPECT_EQ(values[9].as<morvath::TdsNumeric>(), (morvath::TdsNumeric{5, 0}));
  EXPECT_EQ(values[10].as<morvath::TdsNumeric>(), (morvath::TdsNumeric{-5, 0}));
  // Days since 0001-01-01, so January 2nd of year 1 is 1.
  EXPECT_EQ(values[11].as<std::uint32_t>(), 1u);
  // 1,500,000 microseconds times 10 gives 15,000,000 units of 100 ns.
  EXPECT_EQ(values[12].as<morvath::TdsTime>().increments, 15'000'000u);
  const auto& offset = values[13].as<morvath::TdsDatetimeOffset>();
  EXPECT_EQ(offset.offset_minutes, 120);
  EXPECT_EQ(offset.utc.time.increments, 10ULL * 3600 * 10'000'000);
  EXPECT_EQ(values[14].as<std::string>(), R"({"a":1})");
}

TEST(MssqlParams, RefusesWhatCannotBeSent) {
  // The decimal messages give the length of the text and not the text itself. "0." with 38 ones is
  // 40 bytes and has scale 38, one over the limit, while 40 nines have no scale and fail on size.
  const std::vector<std::pair<TypedParam, std::string>> cases = {
      {{ParamDecimal{"1e5"}}, "VALID_001 Invalid decimal value (byte length: 3): not a base-10 decimal"},
      {{ParamDecimal{"."}}, "VALID_001 Invalid decimal value (byte length: 1): not a base-10 decimal"},
      {{ParamDecimal{"12.3.4"}}, "VALID_001 Invalid decimal value (byte length: 6): not a base-10 decimal"},
      {{ParamDecimal{"0." + std::string(38, '1')}},
       "VALID_001 Invalid decimal value (byte length: 40): scale exceeds 37"},
      {{ParamDecimal{std::string(40, '9')}},
       "VALID_001 Invalid decimal value (byte length: 40): number too large to fit in target type"},
      {{ParamInterval{}}, "RES_002 MSSQL does not support param kind Interval"},
      {{ParamInet{"10.0.0.1"}}, "RES_002 MSSQL does not support param kind Inet"},
  };
  for (const auto& [param, expected] : cases) {
    try {
      mssql_tds_params({param});
      ADD_FAILURE() << expected;
    } catch (const AppError& e) {
      EXPECT_EQ(e.code() + " " + e.message(), expected);
    }
  }
}

TEST(MssqlReads, OneCallReadsTheFirstResultSetWithItsColumns) {
  // The second set must not show up in the result: only id and name with their two rows are
  // expected.
  json two_sets = {
      {"results",
       {{{"columns", {{{"name", "id"}, {"type", "bigint"}}, {{"name", "name"}, {"type", "nvarchar(20)"}}}},
         {"rows", {{9007199254740993LL, "a"}, {2, nullptr}}}},
        {{"columns", {{{"name", "other"}, {"type", "int"}}}}, {"rows", {{1}}}}}}};
  json empty = {{"results", {{{"columns", {{{"name", "only"}, {"type", "int"}}}}, {"rows", json::array()}}}}};
  MssqlPeerFixture f(
      json{{"rules",
            {rule("SELECT id, name FROM t WHERE id > @P1 AND name <> @P2", two_sets),
             rule("SELECT only FROM t", empty),
             rule("SELECT broken", {{"error", {{"number", 208}, {"class", 16}, {"message", "bad"}}}}),
             rule("SELECT cut", {{"results", two_sets["results"]}, {"close_mid_response", true}})}}});
  auto p = f.connect();
  const QueryResult r = p->execute_read("SELECT id, name FROM t WHERE id > @P1 AND name <> @P2",
                                        {{std::int32_t{1}}, {std::string("x")}});
  ASSERT_EQ(r.columns.size(), 2u);
  // A nullable bigint travels as INTN: read "int", its primitive int64.
  EXPECT_EQ(r.columns[0].type, "int");
  EXPECT_EQ(r.columns[0].kind, ParamKind::Int64);
  ASSERT_EQ(r.rows.size(), 2u);
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the exact digits come back as
  // text.
  EXPECT_EQ(r.rows.cell_json(0, 0), "9007199254740993");
  EXPECT_EQ(r.rows.cell_json(1, 1), nullptr);
  EXPECT_EQ(r.total_rows, 2u);
  const auto rpc = f.events("rpc").back();
  EXPECT_EQ(rpc["proc"], 10);
  // The first RPC parameter is the statement and the second declares its parameters, numbered from
  // @P1 in list order. The one-letter string is still declared as nvarchar(4000), not by its own
  // length.
  EXPECT_EQ(rpc["params"][0]["value"], "SELECT id, name FROM t WHERE id > @P1 AND name <> @P2");
  EXPECT_EQ(rpc["params"][1]["value"], "@P1 int,@P2 nvarchar(4000)");

  const QueryResult none = p->execute_read("SELECT only FROM t", {});
  // A result set without rows still describes its columns, so a caller can show an empty table
  // with its headings.
  ASSERT_EQ(none.columns.size(), 1u);
  EXPECT_EQ(none.columns[0].name, "only");
  EXPECT_TRUE(none.rows.empty());

  // A server error keeps its number and severity in the message. SELECT cut is scripted with rows
  // before the connection drops, yet the call ends in CONN_011 and hands out no partial result.
  for (const auto& [sql, expected] : std::vector<std::pair<std::string, std::string>>{
           {"SELECT broken", "QUERY_001 Query execution failed: Server error 208 (severity 16): bad"},
           {"SELECT cut", "CONN_011 Connection lost - the database server is unreachable"}}) {
    try {
      p->execute_read(sql, {});
      ADD_FAILURE() << sql;
    } catch (const AppError& e) {
      EXPECT_EQ(e.code() + " " + e.message(), expected);
    }
  }
  // Runs after a lost connection, so it also shows that the provider can serve the next read.
  EXPECT_EQ(p->execute_read_tracked(QueryId("r1"), "SELECT only FROM t", {}).columns.size(), 1u);
}

}  // namespace
