#pragma once

#include <cstddef>

#include "domain/database/result_rows.h"
#include "support/json/json.h"

namespace quillmere::testing {

// Rows from a JSON array of arrays, each cell stored as ResultRows::add_json stores it.
ResultRows rows_of(const Json& rows);
// Documents of stored rows, for comparing with expected values.
Json row_json(const ResultRows& rows, std::size_t row);
Json rows_json(const ResultRows& rows);

}  // namespace quillmere::testing
