#pragma once

#include <cstdint>
#include <string>

#include "domain/database/typed_param.h"

namespace quillmere {

// How a read takes its rows from the server.
enum class PgReadRoad {
  RowByRow,  // libpq's single-row mode: a result object a row
  Whole,     // one result: a read bounded to few rows by its own LIMIT
  Batched,   // through a cursor, a result a batch (pg_read_through_cursor)
};

// A read whose own outermost LIMIT is at most this many rows is read as one result.
inline constexpr std::uint64_t kPgWholeReadRows = 1000;

// The road of `query` run with `params`: Whole for one query that changes no data and whose
// outermost LIMIT, a number or a placeholder bound to an integer, is at most kPgWholeReadRows;
// Batched for any other such query; RowByRow for everything else (a write answering rows, a
// text the recogniser cannot read).
PgReadRoad pg_read_road(const std::string& query, const ParamList& params);

}  // namespace quillmere
