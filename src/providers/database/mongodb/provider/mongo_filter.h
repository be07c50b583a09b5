#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "domain/database/filter_condition.h"
#include "support/json/json.h"

namespace quillmere {

// The filter document of a table filter's conditions, in their order. Conditions with an operator
// outside the table's set, or without a needed operand, are left out. Several conditions on one
// field are all kept (joined with $and). An object operand of "=" is compared as a value
// ({"$eq": ...}), never read as operators. Throws VALID_001 for a column starting with "$".
Json mongo_filter_document(const std::vector<FilterCondition>& conditions);

// The anchored, case-insensitive regular expression of a LIKE pattern: % any run, _ any one
// character, regular-expression characters escaped.
std::string like_to_regex(std::string_view pattern);

}  // namespace quillmere
