#include "services/export/chunk_write_ahead.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "domain/database/query_result.h"
#include "support/error/app_error.h"
#include "support/expect_app_error.h"

namespace quillmere::testing {
namespace {

// A chunk of one row holding `value`.
QueryResult chunk_of(std::int64_t value) {
  QueryResult chunk;
  chunk.rows.add_int(value);
  chunk.rows.end_row();
  return chunk;
}

std::int64_t value_of(const QueryResult& chunk) { return chunk.rows.cell(0, 0).int_value; }

TEST(ChunkWriteAhead, WritesEveryChunkInTheOrderHandedOver) {
  std::vector<std::int64_t> written;
  ChunkWriteAhead ahead([&](QueryResult& chunk) { written.push_back(value_of(chunk)); });
  std::vector<std::int64_t> expected;
  for (std::int64_t i = 0; i < 500; ++i) {
    ahead.hand_over(chunk_of(i));
    expected.push_back(i);
  }
  ahead.finish();
  EXPECT_EQ(written, expected);
}

TEST(ChunkWriteAhead, AFinishWithNothingHandedOverWritesNothing) {
  bool called = false;
  ChunkWriteAhead ahead([&](QueryResult&) { called = true; });
  ahead.finish();
  EXPECT_FALSE(called);
}

// A failed write is what the stream is told, at the next hand-over or at the finish, and no chunk
// after it is written.
TEST(ChunkWriteAhead, AFailedWriteStopsTheWritingAndIsRethrownToTheStream) {
  for (const std::int64_t failing : {0, 3, 9}) {
    std::vector<std::int64_t> written;
    ChunkWriteAhead ahead([&](QueryResult& chunk) {
      if (value_of(chunk) == failing) throw AppError(AppErrorKind::EXPORT_001, "No space left on device");
      written.push_back(value_of(chunk));
    });
    expect_app_error(
        [&] {
          for (std::int64_t i = 0; i < 10; ++i) ahead.hand_over(chunk_of(i));
          ahead.finish();
        },
        AppErrorKind::EXPORT_001, "No space left on device");
    std::vector<std::int64_t> expected;
    for (std::int64_t i = 0; i < failing; ++i) expected.push_back(i);
    EXPECT_EQ(written, expected) << failing;
    // Told again at the finish when the stream had already ended, and at any later hand-over.
    expect_app_error([&] { ahead.finish(); }, AppErrorKind::EXPORT_001, "No space left on device");
    expect_app_error([&] { ahead.hand_over(chunk_of(99)); }, AppErrorKind::EXPORT_001,
                     "No space left on device");
    EXPECT_EQ(written, expected) << failing;
  }
}

// The stream failed: the handoff is left without a finish while its thread waits for more, and
// leaving it ends that thread.
TEST(ChunkWriteAhead, LeavingItUnfinishedEndsTheWritingThread) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::int64_t> written;
  {
    ChunkWriteAhead ahead([&](QueryResult& chunk) {
      std::lock_guard lock(mutex);
      written.push_back(value_of(chunk));
      changed.notify_all();
    });
    for (std::int64_t i = 0; i < 3; ++i) ahead.hand_over(chunk_of(i));
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return written.size() == 3; });
  }
  EXPECT_EQ(written, (std::vector<std::int64_t>{0, 1, 2}));
}

}  // namespace
}  // namespace quillmere::testing
