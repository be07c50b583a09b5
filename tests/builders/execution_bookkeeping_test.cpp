/*
 * Checks two steps around running a query: turning JSON parameters into typed ones, and cutting a
 * result to a row limit while setting its counters. Both work on values built in memory.
 */
#include "providers/database/runtime/execution_bookkeeping.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quillmere {
namespace {

TypedParam p(TypedParam::Value value) { return TypedParam{std::move(value)}; }

TEST(ConvertQueryParams, KeepsEveryValueExact) {
  // The extra blanks and the line break must vanish, since nested JSON is passed on as compact
  // text.
  const Json nested = Json::parse("{ \"a\" : [ 1,\n 2 ] }");
  // 9223372036854775807 is the largest signed 64-bit integer and stays an integer.
  // 18446744073709551615 is beyond it and becomes decimal text, so no digit is lost.
  EXPECT_EQ(convert_query_params({nullptr, true, -1, 9223372036854775807ull, 18446744073709551615ull, 1.5,
                                  "text", nested, Json::array({"x", nullptr})}),
            (ParamList{TypedParam{}, p(true), p(std::int64_t{-1}), p(std::int64_t{9223372036854775807}),
                       p(ParamDecimal{"18446744073709551615"}), p(1.5), p(std::string("text")),
                       p(std::string("{\"a\":[1,2]}")), p(std::string("[\"x\",null]"))}));
}

// Gives each row a matching key and leaves rows_in_page for apply_row_limit() to set.
QueryResult page(std::size_t rows) {
  QueryResult result;
  for (std::size_t i = 0; i < rows; ++i) {
    result.rows.add_int(i);
    result.rows.end_row();
    result.row_keys.append(std::to_string(i));
  }
  result.total_rows = rows;
  return result;
}

TEST(ApplyRowLimit, CutsOnlyWhatThePagingCouldNotLimit) {
  QueryResult over = page(6);
  // Six rows against a limit of 5: rows, keys and both counts must shrink together.
  apply_row_limit(over, 5, PagingEligibility::NotPageable);
  EXPECT_EQ(over.rows.size(), 5u);
  EXPECT_EQ(over.row_keys.size(), 5u);
  EXPECT_EQ(over.total_rows, 5u);
  EXPECT_EQ(over.rows_in_page, 5u);
  EXPECT_EQ(over.auto_limit_applied, 5u);

  // Exactly 5 rows means nothing was cut, so no limit is reported.
  QueryResult exact = page(5);
  apply_row_limit(exact, 5, PagingEligibility::NotPageable);
  EXPECT_EQ(exact.rows_in_page, 5u);
  EXPECT_EQ(exact.auto_limit_applied, std::nullopt);

  // For an eligible query a full page of 5 does report the limit, though nothing is cut here; 4
  // rows do not.
  QueryResult full = page(5);
  apply_row_limit(full, 5, PagingEligibility::Eligible);
  EXPECT_EQ(full.auto_limit_applied, 5u);
  QueryResult shorter = page(4);
  apply_row_limit(shorter, 5, PagingEligibility::Eligible);
  EXPECT_EQ(shorter.auto_limit_applied, std::nullopt);
  EXPECT_EQ(shorter.rows_in_page, 4u);

  // No limit, a query with its own limit, and an unknown eligibility each leave the six rows
  // alone, yet rows_in_page is still filled in.
  for (auto [limit, eligibility] : {std::pair<std::optional<std::uint64_t>, std::optional<PagingEligibility>>{
                                        std::nullopt, PagingEligibility::NotPageable},
                                    {3, PagingEligibility::HasOwnLimit},
                                    {3, std::nullopt}}) {
    QueryResult untouched = page(6);
    apply_row_limit(untouched, limit, eligibility);
    EXPECT_EQ(untouched.rows.size(), 6u);
    EXPECT_EQ(untouched.rows_in_page, 6u);
    EXPECT_EQ(untouched.total_rows, 6u);
    EXPECT_EQ(untouched.auto_limit_applied, std::nullopt);
  }
}

}  // namespace
}  // namespace quillmere
