/*
 * Turns JSON parameters into the typed list a statement binds, and settles in a finished result
 * how a row limit bore on it. The two functions share no state.
 */
#include "providers/database/runtime/execution_bookkeeping.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "support/json/json_exact_number.h"
#include "support/json/json_writer.h"

namespace quillmere {

ParamList convert_query_params(std::vector<Json> params) {
  ParamList typed;
  typed.reserve(params.size());
  for (Json& value : params) {
    switch (value.type()) {
      case Json::value_t::null:
        typed.push_back(TypedParam{});
        break;
      case Json::value_t::boolean:
        typed.push_back(TypedParam{value.get<bool>()});
        break;
      case Json::value_t::number_integer:
        typed.push_back(TypedParam{value.get<std::int64_t>()});
        break;
      case Json::value_t::number_unsigned: {
        const auto number = value.get<std::uint64_t>();
        // 9223372036854775807 still goes as an integer; 9223372036854775808 goes as a decimal
        // holding its digits.
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          typed.push_back(TypedParam{static_cast<std::int64_t>(number)});
        } else {
          typed.push_back(TypedParam{ParamDecimal{std::to_string(number)}});
        }
        break;
      }
      case Json::value_t::number_float:
        typed.push_back(TypedParam{value.get<double>()});
        break;
      case Json::value_t::string:
        // The list was taken by value, so the text can be moved out instead of copied.
        typed.push_back(TypedParam{std::move(value.get_ref<std::string&>())});
        break;
      case Json::value_t::binary: {
        // An integer past 64 bits goes as its digits, for the server to read in the column's type.
        if (auto digits = json_exact_number_text(value)) {
          typed.push_back(TypedParam{ParamDecimal{std::move(*digits)}});
          break;
        }
        // Bytes a provider put in its own statement (no request text reads as binary).
        const Json::binary_t& bytes = value.get_binary();
        typed.push_back(TypedParam{ParamBytes{std::vector<std::uint8_t>(bytes.begin(), bytes.end())}});
        break;
      }
      default:
        typed.push_back(TypedParam{to_compact_json_exact(value)});
        break;
    }
  }
  return typed;
}

void apply_row_limit(QueryResult& result, std::optional<std::uint64_t> limit,
                     std::optional<PagingEligibility> eligibility) {
  const std::uint64_t rows = result.rows.size();
  result.rows_in_page = rows;
  if (!limit) return;
  // With a limit of 100, a page of 100 rows is marked and one of 99 is not; no rows are cut in
  // this branch.
  if (eligibility == PagingEligibility::Eligible) {
    if (rows == *limit) result.auto_limit_applied = rows;
    return;
  }
  // An absent eligibility also leaves here, with the rows whole and unmarked. With a limit of 100,
  // a statement that is not pageable has 250 rows cut to 100, while exactly 100 rows stay
  // unmarked.
  if (eligibility != PagingEligibility::NotPageable || rows <= *limit) return;
  const auto kept = static_cast<std::size_t>(*limit);
  // Rows and keys are cut to the same length, so no key outlasts its row. From here total_rows
  // tells the kept count, not what the statement returned.
  result.rows.truncate(kept);
  result.row_keys.truncate(kept);
  result.total_rows = *limit;
  result.rows_in_page = *limit;
  result.auto_limit_applied = *limit;
}

}  // namespace quillmere
