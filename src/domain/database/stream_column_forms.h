#pragma once

#include <cstdint>
#include <vector>

#include "domain/database/result_column.h"

namespace quillmere {

// A stream's reader that sent its columns once, from the first chunk (the open-table grid, a
// file written in one form per column), cannot show a column whose later chunk gives its cells
// in another form: bytes (Base64) where the first chunk gave text, or text where it gave bytes.
// Throws QUERY_001 naming the first such column of `chunk` against `first`, the columns of the
// stream's first chunk; `rows_before` is the rows sent before `chunk`.
void require_first_chunk_forms(const std::vector<ResultColumn>& first, const std::vector<ResultColumn>& chunk,
                               std::uint64_t rows_before);

}  // namespace quillmere
