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

// The reply buffer is reserved once from the hint: it must hold the text without growing, and
// not reserve far more than the text (a cell count guess reserved twice the text).
TEST(ResultRows, TheTextSizeHintHoldsTheWrittenTextAndLittleMore) {
  const char* const tables[] = {
      R"([[null, true, false, 0, -9223372036854775808, 18446744073709551615]])",
      R"([[-2.2250738585072014e-308, 1.7976931348623157e308, 0.5, -1e-7]])",
      R"([["", "plain text", "quotes \" and \\ slashes", {"a": [1, 2, {"b": null}]}, []]])",
      R"([[1, "2024-01-01 00:00:00+00:00", 3.25, "item-1", true], [2, "2024-01-02 00:00:00+00:00", 6.5, "item-2", false]])",
      R"([[], [], [7]])",
      "[]",
  };
  for (const char* table : tables) {
    const ResultRows rows = testing::rows_of(Json::parse(table));
    std::string text;
    append_result_rows_text(text, rows);
    EXPECT_GE(rows.text_size_hint(), text.size()) << table;
    EXPECT_LE(rows.text_size_hint(), text.size() * 2 + 8) << table;
  }
  // A table of many rows of the usual cells: within a few percent over.
  ResultRows many;
  for (int row = 0; row < 10000; ++row) {
    many.add_int(row);
    many.add_text("name-" + std::to_string(row));
    many.add_text("2024-01-01 00:00:00+00:00");
    many.add_bool(row % 2 == 0);
    many.add_null();
    many.end_row();
  }
  std::string text;
  append_result_rows_text(text, many);
  EXPECT_GE(many.text_size_hint(), text.size());
  EXPECT_LE(many.text_size_hint(), text.size() + text.size() / 20);
  // Truncated rows hint at the rows kept.
  many.truncate(10);
  text.clear();
  append_result_rows_text(text, many);
  EXPECT_GE(many.text_size_hint(), text.size());
  EXPECT_LE(many.text_size_hint(), text.size() + text.size() / 20 + 8);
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
