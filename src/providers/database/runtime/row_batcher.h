#pragma once

#include <cstddef>
#include <optional>

#include "domain/database/result_rows.h"

namespace quillmere {

// Cuts a streamed result into chunks that grow: 25 rows, then 100, then the chunk size (each at
// least one row and at most the chunk size), so the first rows show at once and later ones come
// in large chunks. The caller writes each row's cells into `rows` and then calls row_batcher_push.
struct RowBatcher {
  std::size_t chunk_size = 1;
  std::size_t chunks_handed_over = 0;
  ResultRows rows;  // the chunk being filled
};

// An empty batcher whose first chunk has room for min(max(chunk size, 1), 25) rows of `columns`
// cells.
RowBatcher row_batcher_new(std::size_t chunk_size, std::size_t columns = 0);

// Counts the row just ended in `batcher.rows`; when that fills the chunk, hands the chunk over
// and starts the next (room reserved for its size, rows like the last chunk's), otherwise answers
// none.
std::optional<ResultRows> row_batcher_push(RowBatcher& batcher);

}  // namespace quillmere
