#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "domain/database/query_result_json.h"

namespace quillmere {
namespace {

// The reply moves the rows into its document; it must be the very document the copying writer
// gives, members in the same order, with every optional member present.
TEST(QueryResultReply, MovingTheRowsGivesTheSameDocumentAsCopyingThem) {
  QueryResult result;
  result.columns = {ResultColumn{.name = "id", .type = "int8"}, ResultColumn{.name = "doc", .type = "jsonb"}};
  for (int i = 0; i < 40; ++i) result.rows.push_back({Json(i), Json{{"k", i}, {"tag", std::string(30, 'x')}}});
  result.row_keys = {"a", "b"};
  result.total_rows = result.rows_in_page = 40;
  result.estimated_count = 41;
  result.auto_limit_applied = 40;
  result.execution_time = 3;
  result.query_plan = "plan";
  result.warnings = {"w"};
  result.error = "e";
  result.kind = StatementKind::Read;
  result.is_read_only = true;

  const Json copied = write_query_result_json(result);
  const Json moved = serialize_query_result_response(result);
  EXPECT_EQ(moved.dump(), copied.dump());
  EXPECT_EQ(moved.size(), 16u);
  EXPECT_EQ(moved["rows"].size(), 40u);
  EXPECT_EQ(moved["rows"][39][1]["k"], 39);
}

}  // namespace
}  // namespace quillmere
