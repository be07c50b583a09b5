#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillmere {

// The operators a table filter may use; the row listing and the filter SELECT builder accept
// these and no other, so an operator text never reaches SQL unchecked.
enum class FilterOperator : std::uint8_t {
  IsNull,
  IsNotNull,
  In,
  NotIn,
  Like,
  NotLike,
  Equal,
  NotEqual,     // "!="
  NotEqualStd,  // "<>"
  Less,
  LessEqual,
  Greater,
  GreaterEqual,
};

// The operator of an exact, case-sensitive text ("IS NULL", "NOT IN", "<=", ...); nothing for
// any other text.
std::optional<FilterOperator> parse_filter_operator(std::string_view text);

// The operator's SQL text, as parse_filter_operator reads it.
std::string_view filter_operator_text(FilterOperator op);

// parse_filter_operator, failing with VALID_002 "Invalid parameter" for any other text.
FilterOperator require_filter_operator(std::string_view text);

}  // namespace quillmere
