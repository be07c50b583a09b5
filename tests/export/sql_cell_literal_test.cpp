#include "services/export/sql_cell_literal.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "services/export/clickhouse_value_literal.h"
#include "support/result_rows_json.h"

namespace quillmere::testing {
namespace {

// Cells as the SQL export writes them, by the engine and the column they came from.
TEST(SqlCellLiteralTest, SqlServerTimesAndDecimalsAreInTheFormsTheServerConverts) {
  struct Case {
    SqlDialect dialect;
    std::string type;
    ParamKind kind;
    Json cell;
    std::string expected;
  };
  const std::string nines(38, '9');
  const Case cases[] = {
      // The server's string conversion takes at most 7 fractional digits for these types.
      {SqlDialect::SqlServer, "datetime2", ParamKind::Datetime, "9999-12-31 23:59:59.999999900",
       "'9999-12-31 23:59:59.9999999'"},
      {SqlDialect::SqlServer, "datetime2", ParamKind::Datetime, "2024-03-05 12:00:00.000000100",
       "'2024-03-05 12:00:00.0000001'"},
      {SqlDialect::SqlServer, "datetime2", ParamKind::Datetime, "2024-03-05 12:00:00.123456",
       "'2024-03-05 12:00:00.123456'"},
      {SqlDialect::SqlServer, "datetime2", ParamKind::Datetime, "2024-03-05 12:00:00",
       "'2024-03-05 12:00:00'"},
      {SqlDialect::SqlServer, "datetimeoffset", ParamKind::Datetime, "2024-01-01T12:00:00.123456700+02:00",
       "'2024-01-01T12:00:00.1234567+02:00'"},
      {SqlDialect::SqlServer, "time", ParamKind::Time, "23:59:59.999999900", "'23:59:59.9999999'"},
      {SqlDialect::SqlServer, "time", ParamKind::Time, "00:00:00.5", "'00:00:00.5'"},
      // datetime counts 1/300 s and takes at most 3 digits; the millisecond maps back to the tick.
      {SqlDialect::SqlServer, "datetime", ParamKind::Datetime, "2024-03-05 23:59:59.996666666",
       "'2024-03-05 23:59:59.997'"},
      {SqlDialect::SqlServer, "datetime", ParamKind::Datetime, "2024-03-05 00:00:00.003333333",
       "'2024-03-05 00:00:00.003'"},
      {SqlDialect::SqlServer, "datetime", ParamKind::Datetime, "2024-03-05 00:00:00.010",
       "'2024-03-05 00:00:00.010'"},
      {SqlDialect::SqlServer, "datetime", ParamKind::Datetime, "2024-03-05 10:20:00",
       "'2024-03-05 10:20:00'"},
      // A decimal has exactly its scale's digits: a 38-digit scale-0 value fits precision 38.
      {SqlDialect::SqlServer, "decimal", ParamKind::Decimal, nines, nines},
      {SqlDialect::SqlServer, "numeric", ParamKind::Decimal, "-" + nines, "-" + nines},
      {SqlDialect::SqlServer, "decimal", ParamKind::Decimal, "-0.50", "-0.50"},
      {SqlDialect::SqlServer, "decimal", ParamKind::Decimal, "0.0", "0.0"},
      {SqlDialect::SqlServer, "money", ParamKind::Decimal, "12.5000", "12.5000"},
      // Other engines' texts are theirs as they are.
      {SqlDialect::Postgres, "timestamp", ParamKind::Datetime, "2024-03-05 12:00:00.123456789",
       "'2024-03-05 12:00:00.123456789'"},
      {SqlDialect::Postgres, "numeric", ParamKind::Decimal, "42.0", "42.0"},
  };
  for (const Case& c : cases) {
    ResultColumn column;
    column.name = "v";
    column.type = c.type;
    column.kind = c.kind;
    const ResultRows rows = rows_of(Json::array({Json::array({c.cell})}));
    const SqlStyle style = c.dialect == SqlDialect::SqlServer ? SqlStyle::SqlServer : SqlStyle::Postgres;
    EXPECT_EQ(sql_cell_literal(c.dialect, style, column, rows, 0, 0), c.expected) << c.type << " " << c.cell;
  }
}

// The types whose values only a literal carries (an import writes them so): tuples, maps and
// Nested columns, and arrays of them at any depth; not an array of numbers, nor a type whose
// name merely holds the word.
TEST(SqlCellLiteralTest, TheClickHouseTypesThatHoldTuplesAreKnown) {
  const std::pair<const char*, bool> cases[] = {
      {"Tuple(UInt8, String)", true},
      {"Map(String, UInt64)", true},
      {"Nested(x UInt8, y String)", true},
      {"Array(Array(Tuple(a Int64, b String)))", true},
      {"Array(LowCardinality(Nullable(String)))", false},
      {"Array(Array(Int32))", false},
      {"Enum8('Tuple(' = 1)", false},
      {"String", false},
  };
  for (const auto& [type, holds] : cases) EXPECT_EQ(clickhouse_type_holds_tuples(type), holds) << type;
}

}  // namespace
}  // namespace quillmere::testing
