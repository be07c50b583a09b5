#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "services/assistant/validators/output.h"

namespace quillmere {
namespace {

// {"rows":["xxx…"]} padded to exactly `bytes` bytes of compact JSON.
Json sized(std::size_t bytes) {
  const std::size_t overhead = std::string(R"({"v":""})").size();
  Json value = Json::object();
  value["v"] = std::string(bytes - overhead, 'x');
  return value;
}

// An execute_statement result of `rows` rows of one text cell of `width` bytes each.
Json statement_result(std::size_t rows, std::size_t width, std::size_t columns = 1) {
  Json names = Json::array();
  for (std::size_t c = 0; c < columns; ++c) names.push_back("c" + std::to_string(c));
  Json listed = Json::array();
  for (std::size_t r = 0; r < rows; ++r) {
    Json row = Json::array();
    for (std::size_t c = 0; c < columns; ++c) row.push_back(std::string(width, 'a'));
    listed.push_back(std::move(row));
  }
  Json result = Json::object();
  result["columns"] = std::move(names);
  result["rows"] = std::move(listed);
  result["row_count"] = rows;
  result["effective_limit"] = nullptr;
  return result;
}

TEST(ShapeToolOutput, AtTheCapAValuePassesUnchangedOneByteMoreIsShaped) {
  const Json at_cap = sized(kToolOutputByteCap);
  ASSERT_EQ(at_cap.dump().size(), 32768u);
  EXPECT_EQ(shape_tool_output(at_cap), at_cap);
  const Json over = shape_tool_output(sized(kToolOutputByteCap + 1));
  EXPECT_EQ(over["truncated"], true);
  EXPECT_EQ(over["original_bytes"], 32769);
  EXPECT_EQ(over["size_truncation"]["trimmed_array"], nullptr);
}

TEST(ShapeToolOutput, RowsAreCutByTenthsAndTheCountStays) {
  const Json shaped = shape_tool_output(statement_result(1000, 100));
  // Each row is 105 bytes ("[\"a…a\"]" and a comma): 900, 810, 729, 657, 592, 533, 480, 432, 389, 351,
  // 316, 285 rows are tried until one fits.
  const std::size_t kept = shaped["rows"].size();
  EXPECT_EQ(kept, 285u);
  EXPECT_EQ(shaped["row_count"], 1000);
  const Json& truncation = shaped["size_truncation"];
  EXPECT_EQ(truncation.dump().rfind(R"({"truncated":true,"original_bytes":)", 0), 0u);
  EXPECT_EQ(truncation["original_bytes"], statement_result(1000, 100).dump().size());
  EXPECT_EQ(truncation["trimmed_array"].dump(), R"({"key":"rows","kept":285,"original_len":1000})");
  Json measured = shaped;
  measured.erase("size_truncation");
  EXPECT_EQ(truncation["returned_bytes"], measured.dump().size());
  EXPECT_LE(measured.dump().size(), kToolOutputByteCap);
  EXPECT_EQ(shaped.items().begin().key(), "columns") << "members keep their places";
  EXPECT_EQ(std::prev(shaped.end()).key(), "size_truncation");
}

TEST(ShapeToolOutput, SmallArraysGoDownOneAtATimeButNeverToNothing) {
  // Twelve rows of 3000 bytes: 11 rows (33 066 bytes) do not fit, 10 do.
  EXPECT_EQ(shape_tool_output(statement_result(12, 3000))["size_truncation"]["trimmed_array"]["kept"], 10);
  // One row too big alone: the preview.
  const Json alone = shape_tool_output(statement_result(1, 40000));
  EXPECT_EQ(alone["reason"], "result exceeded byte cap and had no array field to trim");
  EXPECT_EQ(alone["size_truncation"]["trimmed_array"], nullptr);
}

TEST(ShapeToolOutput, TheLaterOfEquallyLongArraysIsCut) {
  // 3 columns and 3 rows: rows is cut.
  const Json square = shape_tool_output(statement_result(3, 4000, 3));
  EXPECT_EQ(square["size_truncation"]["trimmed_array"]["key"], "rows");
  // One wide row, two columns: columns is longer, cut to one, still too big: the preview.
  const Json wide = shape_tool_output(statement_result(1, 40000, 2));
  EXPECT_EQ(wide["truncated"], true);
  EXPECT_EQ(wide["size_truncation"]["trimmed_array"], nullptr);
}

TEST(ShapeToolOutput, APreviewEndsOnACharacterBoundary) {
  for (std::size_t shift = 0; shift < 4; ++shift) {
    Json value = Json::object();
    value["v"] = std::string(shift, 'x');
    for (int i = 0; i < 20000; ++i) value["v"].get_ref<std::string&>() += "\xE2\x82\xAC";  // the euro sign
    const Json shaped = shape_tool_output(value);
    const std::string preview = shaped.at("preview").get<std::string>();
    EXPECT_LE(preview.size(), kToolOutputPreviewBytes);
    EXPECT_GT(preview.size(), kToolOutputPreviewBytes - 3);
    EXPECT_EQ(value.dump().compare(0, preview.size(), preview), 0);
    EXPECT_NE(static_cast<unsigned char>(value.dump()[preview.size()]) & 0xC0, 0x80) << shift;
    EXPECT_EQ(shaped.dump().rfind(R"({"truncated":true,"reason":)", 0), 0u);
    EXPECT_EQ(shaped["size_truncation"]["returned_bytes"], [&] {
      Json measured = shaped;
      measured.erase("size_truncation");
      return measured.dump().size();
    }());
  }
}

TEST(ShapeToolOutput, ValuesWithoutArraysAndInvalidTextAreShapedWithoutThrowing) {
  const Json text = shape_tool_output(Json(std::string(40000, 'q')));
  EXPECT_EQ(text["original_bytes"], 40002);
  Json bad = Json::object();
  bad["rows"] = Json::array({std::string(40000, '\xFF')});
  EXPECT_NO_THROW(shape_tool_output(bad));
  Json empty = sized(40000);
  empty["rows"] = Json::array();
  EXPECT_EQ(shape_tool_output(empty)["reason"], "result exceeded byte cap and had no array field to trim");
}

}  // namespace
}  // namespace quillmere
