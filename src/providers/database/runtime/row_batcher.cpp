/*
 * Fills one chunk at a time and hands it over by move once it reaches the limit for its place in
 * the stream; a last, partly filled chunk stays in the batcher's rows.
 */
#include "providers/database/runtime/row_batcher.h"

#include <algorithm>

namespace quillmere {
namespace {

// A chunk size of 60 gives limits 25, 60, 60; a size of 0 gives 1 each time.
std::size_t limit_for(std::size_t chunk_number, std::size_t chunk_size) {
  if (chunk_number == 0) return std::max<std::size_t>(1, std::min<std::size_t>(chunk_size, 25));
  if (chunk_number == 1) return std::max<std::size_t>(1, std::min<std::size_t>(chunk_size, 100));
  return std::max<std::size_t>(1, chunk_size);
}

}  // namespace

RowBatcher row_batcher_new(std::size_t chunk_size, std::size_t columns) {
  RowBatcher batcher;
  batcher.chunk_size = chunk_size;
  batcher.rows.reserve(limit_for(0, chunk_size), columns);
  return batcher;
}

std::optional<ResultRows> row_batcher_push(RowBatcher& batcher) {
  if (batcher.rows.size() < limit_for(batcher.chunks_handed_over, batcher.chunk_size)) return std::nullopt;
  ResultRows full = std::move(batcher.rows);
  // Counted before the reserve below, so the room matches the next chunk's limit.
  ++batcher.chunks_handed_over;
  batcher.rows = ResultRows();
  batcher.rows.reserve_like(full, limit_for(batcher.chunks_handed_over, batcher.chunk_size));
  return full;
}

}  // namespace quillmere
