#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "domain/database/query_result_json.h"
#include "domain/database/query_result_text.h"
#include "support/json/json_writer.h"
#include "support/result_rows_json.h"

namespace quillmere {
namespace {

// The rows are written from their cells without a document; the text must be the document
// writer's text of the same values, byte for byte, for every kind of cell.
TEST(QueryResultReply, RowsTextIsTheDocumentWritersText) {
  const Json cases = Json::array({
      Json::array({nullptr, true, false, 0, -1, std::numeric_limits<std::int64_t>::min(),
                   std::numeric_limits<std::uint64_t>::max(), 0.1, -0.0, 1e300, 5e-324, 2.5, 100.0}),
      Json::array({"", "plain", "quote \" backslash \\ slash /", "\b\f\n\r\t", std::string("nul \0 x", 7),
                   "\x01\x1f\x7f", "é ü 中文 😀", "\xff", "a\xc3", "\xed\xa0\x80 surrogate",
                   "\xf4\x90\x80\x80", "\xe2\x82 cut \xe2\x82\xac"}),
      Json::array({Json::parse(R"({"b":[1,{"c":null}],"a":"x\ny"})"), Json::array(), Json::object()}),
      Json::array(),
  });
  std::string text;
  append_result_rows_text(text, testing::rows_of(cases));
  EXPECT_EQ(text, to_compact_json(cases));
}

// The columns are written as text too: the front end's member order, optional members left out
// when absent, every text escaped as the document writer escapes it.
TEST(QueryResultReply, ColumnsTextIsTheFrontEndsForm) {
  std::vector<ResultColumn> columns = {
      ResultColumn{.name = "id",
                   .type = "int8",
                   .kind = ParamKind::Int64,
                   .primary_key = true,
                   .auto_increment = true},
      ResultColumn{.name = "mood \"q\"\n\xff",
                   .type = "mood",
                   .kind = std::nullopt,
                   .editability = Editability::Degraded,
                   .nullable = true,
                   .unique = true,
                   .enum_values = std::vector<std::string>{"sad", "é"},
                   .type_structure = TypeStructure::Enum,
                   .native_type_name = "public.mood"},
      ResultColumn{.name = "",
                   .type = "",
                   .editability = Editability::Readonly,
                   .enum_values = std::vector<std::string>{}},
  };
  const Json expected = Json::parse(R"([
    {"name":"id","type":"int8","kind":{"group":"primitive","kind":"int64"},"editability":"native",
     "nullable":false,"primaryKey":true,"unique":false,"autoIncrement":true},
    {"name":"mood \"q\"\n\ufffd","type":"mood","kind":{"group":"variant"},"editability":"degraded",
     "nullable":true,"primaryKey":false,"unique":true,"autoIncrement":false,"enumValues":["sad","é"],
     "typeStructure":"enum","nativeTypeName":"public.mood"},
    {"name":"","type":"","kind":{"group":"primitive","kind":"string"},"editability":"readonly",
     "nullable":false,"primaryKey":false,"unique":false,"autoIncrement":false,"enumValues":[]}])");
  std::string text;
  JsonTextWriter out(text);
  write_result_columns_text(out, columns);
  EXPECT_EQ(text, to_compact_json(expected));
  EXPECT_EQ(write_result_columns_json(columns), expected);
  EXPECT_EQ(write_result_columns_json({}), Json::array());
}

TEST(QueryResultReply, TheRecordKeepsItsMemberOrderWithEveryOptionalPresent) {
  QueryResult result;
  result.columns = {ResultColumn{.name = "id", .type = "int8"}, ResultColumn{.name = "doc", .type = "jsonb"}};
  result.rows = testing::rows_of(Json::parse(R"([[1, {"k": 1}], [2, null]])"));
  result.row_keys.append("a");
  result.row_keys.append("b");
  result.total_rows = result.rows_in_page = 2;
  result.estimated_count = 41;
  result.auto_limit_applied = 40;
  result.execution_time = 3;
  result.query_plan = "plan";
  result.warnings = {"w"};
  result.error = "e";
  result.kind = StatementKind::Read;
  result.is_read_only = true;

  const Json written = Json::parse(write_query_result_text(result));
  std::vector<std::string> keys;
  for (const auto& [key, value] : written.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"contractVersion", "columns", "rows", "rowKeys", "totalRows",
                                            "rowsInPage", "page", "pageSize", "estimatedCount",
                                            "autoLimitApplied", "executionTime", "queryPlan", "warnings",
                                            "error", "kind", "isReadOnly"}));
  EXPECT_EQ(written["rows"], Json::parse(R"([[1, {"k": 1}], [2, null]])"));
  EXPECT_EQ(written["kind"], "read");
}

}  // namespace
}  // namespace quillmere
