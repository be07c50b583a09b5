#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/json/json.h"
#include "support/json/value_reader.h"

namespace quillmere {

enum class FilterOperator : std::uint8_t {
  Equal = 0,
  NotEqual = 1,
  Greater = 2,
  Less = 3,
  GreaterOrEqual = 4,
  LessOrEqual = 5,
  Like = 6,
  In = 7,
  IsNull = 8,
  IsNotNull = 9,
};

enum class LogicOperator : std::uint8_t { And = 0, Or = 1 };

template <>
struct JsonEnumNames<FilterOperator> {
  static constexpr std::string_view names[] = {
      "=", "!=", ">", "<", ">=", "<=", "LIKE", "IN", "IS NULL", "IS NOT NULL"};
};
template <>
struct JsonEnumNames<LogicOperator> {
  static constexpr std::string_view names[] = {"AND", "OR"};
};

// One quick filter of a table view. The core stores it and never evaluates it.
struct Filter {
  std::string id;
  std::string column;
  FilterOperator op = FilterOperator::Equal;
  std::string value;  // present for the null tests too
  bool enabled = false;
  std::optional<LogicOperator> logic_operator;
};

// The filter bar of one table view.
struct FilterConfig {
  std::vector<Filter> filters;
};

template <>
struct JsonReader<Filter> {
  static Filter read(const Json& node);
};
template <>
struct JsonReader<FilterConfig> {
  static FilterConfig read(const Json& node);
};

// {"filters":[{"id","column","operator","value","enabled","logicOperator"},...]}; a filter without a
// logic operator has "logicOperator": null.
Json filter_config_to_json(const FilterConfig& config);

}  // namespace quillmere
