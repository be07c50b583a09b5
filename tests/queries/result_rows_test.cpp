#include "domain/database/result_rows.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "domain/database/query_result_text.h"
#include "support/result_rows_json.h"

namespace quillmere {
namespace {

TEST(ResultRows, CellsReadBackAsTheValuesStored) {
  const Json values =
      Json::parse(R"([[null, true, -7, 18446744073709551615, 2.5, "text", {"a": [1]}], [], ["x"]])");
  const ResultRows rows = testing::rows_of(values);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows.cell_count(0), 7u);
  EXPECT_EQ(rows.cell_count(1), 0u);
  EXPECT_EQ(rows.cell(0, 6).type, CellType::Json);
  EXPECT_EQ(rows.cell(0, 6).text, R"({"a":[1]})");
  EXPECT_EQ(rows.cell(0, 3).type, CellType::UInt);
  EXPECT_EQ(testing::rows_json(rows), values);
}

TEST(ResultRows, TruncateKeepsTheFirstRowsAndTheirText) {
  ResultRows rows = testing::rows_of(Json::parse(R"([["a", 1], ["b", 2], ["c", 3]])"));
  rows.truncate(2);
  EXPECT_EQ(testing::rows_json(rows), Json::parse(R"([["a", 1], ["b", 2]])"));
  rows.add_text("d");
  rows.end_row();
  EXPECT_EQ(rows.cell_json(2, 0), "d");
  rows.truncate(5);
  EXPECT_EQ(rows.size(), 3u);
}

// The server's JSON goes in as sent, only without the blanks between tokens.
TEST(ResultRows, CompactedJsonTextKeepsOrderDuplicatesAndDigits) {
  ResultRows rows;
  rows.add_compacted_json_text("{\"b\" :\n\t1.000000000000000000001 ,\r\n \"a\": \"x y\\\" z\", \"b\": [ ]}");
  rows.end_row();
  std::string text;
  append_result_rows_text(text, rows);
  EXPECT_EQ(text, R"([[{"b":1.000000000000000000001,"a":"x y\" z","b":[]}]])");
}

TEST(ResultRows, MovedRowsLeaveNothingBehind) {
  ResultRows rows = testing::rows_of(Json::parse(R"([["a"]])"));
  ResultRows taken = std::move(rows);
  rows = ResultRows();
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(taken.cell_json(0, 0), "a");
}

}  // namespace
}  // namespace quillmere
