#include "support/runtime/work_ahead.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "domain/database/query_result.h"
#include "support/error/app_error.h"
#include "support/expect_app_error.h"

namespace quillmere::testing {
namespace {

// An item of one row holding `value`, as an export's chunks are.
QueryResult chunk_of(std::int64_t value) {
  QueryResult chunk;
  chunk.rows.add_int(value);
  chunk.rows.end_row();
  return chunk;
}

std::int64_t value_of(const QueryResult& chunk) { return chunk.rows.cell(0, 0).int_value; }

TEST(WorkAhead, WorksEveryItemInTheOrderHandedOver) {
  std::vector<std::int64_t> written;
  WorkAhead<QueryResult> ahead([&](QueryResult& chunk) { written.push_back(value_of(chunk)); });
  std::vector<std::int64_t> expected;
  for (std::int64_t i = 0; i < 500; ++i) {
    ahead.hand_over(chunk_of(i));
    expected.push_back(i);
  }
  ahead.finish();
  EXPECT_EQ(written, expected);
}

TEST(WorkAhead, AFinishWithNothingHandedOverWorksNothing) {
  bool called = false;
  WorkAhead<QueryResult> ahead([&](QueryResult&) { called = true; });
  ahead.finish();
  EXPECT_FALSE(called);
}

// A failed work is what the producer is told, at the next hand-over or at the finish, and no
// item after it is worked.
TEST(WorkAhead, AFailedWorkStopsTheWorkAndIsRethrownToTheProducer) {
  for (const std::int64_t failing : {0, 3, 9}) {
    std::vector<std::int64_t> written;
    WorkAhead<QueryResult> ahead([&](QueryResult& chunk) {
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
    // Told again at the finish when the stream had already ended.
    expect_app_error([&] { ahead.finish(); }, AppErrorKind::EXPORT_001, "No space left on device");
  }
}

// The producer failed: the object is left without a finish while its thread waits for more, and
// leaving it ends that thread.
TEST(WorkAhead, LeavingItUnfinishedEndsItsThread) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::int64_t> written;
  {
    WorkAhead<QueryResult> ahead([&](QueryResult& chunk) {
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
