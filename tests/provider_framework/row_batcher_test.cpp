#include "providers/database/runtime/row_batcher.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <vector>

namespace quillmere {
namespace {

// The sizes of the chunks handed over for `rows` rows, the rest left in the batcher last.
std::vector<std::size_t> chunks_for(std::size_t rows, std::size_t chunk_size) {
  RowBatcher batcher = row_batcher_new(chunk_size, 1);
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < rows; ++i) {
    batcher.rows.add_int(static_cast<std::int64_t>(i));
    batcher.rows.end_row();
    if (const auto full = row_batcher_push(batcher)) sizes.push_back(full->size());
  }
  if (!batcher.rows.empty()) sizes.push_back(batcher.rows.size());
  return sizes;
}

TEST(RowBatcher, ChunksGrowFrom25To100ToTheChunkSize) {
  struct Case {
    std::size_t rows, chunk_size;
    std::vector<std::size_t> sizes;
  };
  const std::vector<Case> cases = {
      {1000, 400, {25, 100, 400, 400, 75}}, {10, 400, {10}},   {60, 10, {10, 10, 10, 10, 10, 10}},
      {130, 50, {25, 50, 50, 5}},           {3, 0, {1, 1, 1}},  // a chunk size of 0 still hands over one row
                                                                // at a time
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chunks_for(c.rows, c.chunk_size), c.sizes) << c.rows << " rows, chunk size " << c.chunk_size;
  }
}

TEST(RowBatcher, AHandedOverChunkKeepsItsRowsInOrder) {
  RowBatcher batcher = row_batcher_new(1000, 1);
  std::optional<ResultRows> first;
  for (int i = 0; i < 25 && !first; ++i) {
    batcher.rows.add_int(i);
    batcher.rows.end_row();
    first = row_batcher_push(batcher);
  }
  ASSERT_TRUE(first);
  EXPECT_EQ(first->cell_json(0, 0), 0);
  EXPECT_EQ(first->cell_json(24, 0), 24);
  EXPECT_TRUE(batcher.rows.empty());
}

}  // namespace
}  // namespace quillmere
