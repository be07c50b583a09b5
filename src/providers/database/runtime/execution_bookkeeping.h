#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "domain/database/paging_eligibility.h"
#include "domain/database/query_result.h"
#include "domain/database/typed_param.h"
#include "support/json/json.h"

namespace quillmere {

// The front end's untyped parameters as typed ones, same order: null, booleans, integers that
// fit 64 signed bits (Int64), other numbers (Float64), strings; arrays and objects as their
// compact JSON text. An unsigned integer above the signed range stays exact as a Decimal of its
// digits (a float would round it). A binary value (made by the core) binds as its bytes.
// Consumes the list.
ParamList convert_query_params(std::vector<Json> params);

// Records in a result page how `limit` applied to a statement of that eligibility: a statement
// that is not pageable and returned more rows is cut to the limit here; a wrapped one that came
// back exactly full is marked as auto-limited.
void apply_row_limit(QueryResult& result, std::optional<std::uint64_t> limit,
                     std::optional<PagingEligibility> eligibility);

}  // namespace quillmere
