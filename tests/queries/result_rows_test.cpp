#include "domain/database/result_rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "domain/database/query_result_text.h"
#include "support/json/json_writer.h"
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

// The rows are held as their reply text; a cell must still read back what was added, including
// what that text cannot carry: bytes that are not UTF-8, escaped characters, non-finite doubles.
TEST(ResultRows, CellsTheReplyTextChangesReadBackAsAdded) {
  const std::string texts[] = {"",         "plain",       "quote \" and \\", std::string("nul \0 x", 7),
                               "\n\t\x01", "\xff",        "a\xc3",           "\xf0\x9f\x98",
                               "é 中文",   "\xe2\x82 cut"};
  const double doubles[] = {std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            -0.0,
                            5e-324,
                            1.7976931348623157e308,
                            0.1,
                            100.0};
  ResultRows rows;
  for (const std::string& text : texts) {
    rows.add_text(text);
    rows.add_int(std::numeric_limits<std::int64_t>::min());
    rows.end_row();
  }
  for (double value : doubles) {
    rows.add_double(value);
    rows.add_uint(std::numeric_limits<std::uint64_t>::max());
    rows.end_row();
  }
  rows.add_json_text(R"("a json string")");
  rows.add_json_text("7");
  rows.end_row();

  std::size_t row = 0;
  for (const std::string& text : texts) {
    EXPECT_EQ(rows.cell(row, 0).type, CellType::Text);
    EXPECT_EQ(rows.cell(row, 0).text, text) << row;
    EXPECT_EQ(rows.cell(row, 1).int_value, std::numeric_limits<std::int64_t>::min());
    ++row;
  }
  for (double value : doubles) {
    const double read = rows.cell(row, 0).double_value;
    EXPECT_EQ(std::memcmp(&read, &value, sizeof value), 0) << row;
    EXPECT_EQ(rows.cell(row, 1).type, CellType::UInt);
    EXPECT_EQ(rows.cell(row, 1).uint_value, std::numeric_limits<std::uint64_t>::max());
    ++row;
  }
  EXPECT_EQ(rows.cell(row, 0).type, CellType::Json);
  EXPECT_EQ(rows.cell(row, 0).text, R"("a json string")");
  EXPECT_EQ(rows.cell(row, 1).type, CellType::Json);
  EXPECT_EQ(rows.cell_json(row, 1), 7);

  // Cut between the cells kept aside, the rest still read back, and new rows join the kept ones.
  rows.truncate(6);
  rows.add_text("\xfe after");
  rows.end_row();
  EXPECT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows.cell(5, 0).text, texts[5]);
  EXPECT_EQ(rows.cell(6, 0).text, "\xfe after");
  std::string text;
  append_result_rows_text(text, rows);
  EXPECT_EQ(Json::parse(text).size(), 7u);
  EXPECT_THROW(rows.cell(7, 0), std::out_of_range);
  EXPECT_THROW(rows.cell(0, 2), std::out_of_range);
}

// An escaped text reads back from its JSON text: the view stays as it was while other cells are
// read, a copy reads it back on its own, and a cell cut and added again reads the new text.
TEST(ResultRows, EscapedTextsReadBackFromTheirJsonText) {
  const std::string texts[] = {
      "\"", "a\\", "{\"k\":1,\"tag\":\"tag-1\"}", std::string("\0\x1f\x7f", 3), "\b\f\n\r\t", "é \"中文\""};
  ResultRows rows;
  for (const std::string& text : texts) {
    rows.add_text(text);
    rows.end_row();
  }
  const std::string_view first = rows.cell(0, 0).text;
  for (std::size_t row = 0; row < std::size(texts); ++row) {
    EXPECT_EQ(rows.cell(row, 0).text, texts[row]) << row;
    EXPECT_EQ(rows.cell(row, 0).text, texts[row]) << row;
  }
  EXPECT_EQ(first, texts[0]);
  ResultRows copy;
  copy = rows;
  EXPECT_EQ(copy.cell(2, 0).text, texts[2]);
  EXPECT_TRUE(copy == rows);

  rows.truncate(2);
  rows.add_text("new \"one\"");
  rows.end_row();
  EXPECT_EQ(rows.cell(2, 0).text, "new \"one\"");
  EXPECT_EQ(rows.cell(1, 0).text, texts[1]);
  EXPECT_EQ(copy.cell(2, 0).text, texts[2]);
  rows.clear();
  rows.add_text("\\");
  rows.end_row();
  EXPECT_EQ(rows.cell(0, 0).text, "\\");
}

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += part;
  return text;
}

// A reply written from a result it consumes is the same text as one written from a copy.
TEST(ResultRows, AReplyTakingTheRowsTextWritesTheSameBytes) {
  const char* const tables[] = {"[]", "[[]]", R"([[1, "a\u0001"], [null, {"k": [1, 2]}], [2.5, false]])"};
  for (const char* table : tables) {
    QueryResult result;
    result.columns = {ResultColumn{.name = "a", .type = "int8"}};
    result.rows = testing::rows_of(Json::parse(table));
    result.row_keys.append("k1");
    result.warnings = {"w"};
    const std::string copied = write_query_result_text(result);
    const std::string taken = joined(write_query_result_parts(std::move(result)));
    EXPECT_EQ(taken, copied) << table;
    EXPECT_EQ(Json::parse(taken)["rows"], Json::parse(table)) << table;
  }
}

// Rows of several MiB of text are held in many pieces: every cell still reads back, a cut in the
// middle keeps whole rows, and the pieces handed to a reply join into the same text.
TEST(ResultRows, RowsOfManyMebibytesReadBackAcrossTheirPieces) {
  ResultRows rows;
  const std::string wide(70000, 'w');
  constexpr int kRows = 60000;
  Json expected = Json::array();
  for (int row = 0; row < kRows; ++row) {
    const std::string name = row % 1000 == 0 ? wide : "name \"" + std::to_string(row) + "\"";
    rows.add_int(row);
    rows.add_text(name);
    rows.add_double(row / 8.0);
    rows.end_row();
    if (row < 40000) expected.push_back(Json::array({row, name, row / 8.0}));
  }
  for (const int row : {0, 1, 999, 1000, 1001, 20000, kRows - 1}) {
    EXPECT_EQ(rows.cell(row, 0).int_value, row);
    EXPECT_EQ(rows.cell_json(row, 1), row % 1000 == 0 ? wide : "name \"" + std::to_string(row) + "\"");
    EXPECT_EQ(rows.cell(row, 2).double_value, row / 8.0);
  }
  rows.truncate(40000);
  std::string copied;
  append_result_rows_text(copied, rows);
  EXPECT_GT(copied.size(), std::size_t{3} << 20);
  EXPECT_EQ(copied, to_compact_json(expected));
  EXPECT_EQ(rows.cell_json(39999, 1), "name \"39999\"");
  EXPECT_EQ("[" + joined(rows.release_json_text()) + "]", copied);
  EXPECT_TRUE(rows.empty());
}

}  // namespace
}  // namespace quillmere
