/*
 * Maps between filter operators and their SQL texts through one table that both directions scan,
 * so a text that parses is written back exactly as it was read. The throwing lookup is built on
 * the optional one.
 */
#include "domain/database/filter_operator.h"

#include <array>
#include <utility>

#include "support/error/app_error.h"

namespace quillmere {

namespace {

// The array size is fixed, so a new operator needs a row here and a larger count. "!=" and "<>"
// have separate entries so that each keeps its own spelling.
constexpr std::array<std::pair<FilterOperator, std::string_view>, 13> kOperators{{
    {FilterOperator::IsNull, "IS NULL"},
    {FilterOperator::IsNotNull, "IS NOT NULL"},
    {FilterOperator::In, "IN"},
    {FilterOperator::NotIn, "NOT IN"},
    {FilterOperator::Like, "LIKE"},
    {FilterOperator::NotLike, "NOT LIKE"},
    {FilterOperator::Equal, "="},
    {FilterOperator::NotEqual, "!="},
    {FilterOperator::NotEqualStd, "<>"},
    {FilterOperator::Less, "<"},
    {FilterOperator::LessEqual, "<="},
    {FilterOperator::Greater, ">"},
    {FilterOperator::GreaterEqual, ">="},
}};

}  // namespace

std::optional<FilterOperator> parse_filter_operator(std::string_view text) {
  for (const auto& [op, op_text] : kOperators) {
    if (op_text == text) return op;
  }
  return std::nullopt;
}

std::string_view filter_operator_text(FilterOperator op) {
  for (const auto& [candidate, op_text] : kOperators) {
    if (candidate == op) return op_text;
  }
  // Reached only by a value with no row in the table; the caller gets an empty text, not an error.
  return {};
}

FilterOperator require_filter_operator(std::string_view text) {
  if (auto op = parse_filter_operator(text)) return *op;
  throw AppError::from_kind(AppErrorKind::VALID_002);
}

}  // namespace quillmere
