#include "support/runtime/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace quillmere {
namespace {

using namespace std::chrono_literals;

// The system refuses a third thread: every task still runs, on the two the pool has, and spawning
// never throws.
TEST(TaskPool, RefusedThreadsLeaveTasksQueuedForTheRunningOnes) {
  std::atomic<int> started{0};
  auto start_two = [&started](std::function<void()> body) {
    if (started.fetch_add(1) >= 2)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    TaskPool::start_detached_thread(std::move(body));
  };
  std::mutex mutex;
  std::condition_variable all_done;
  int done = 0;
  constexpr int kTasks = 50;
  {
    TaskPool pool(512, 30s, start_two);
    for (int i = 0; i < kTasks; ++i) {
      ASSERT_NO_THROW(pool.spawn([&] {
        std::this_thread::sleep_for(1ms);
        std::lock_guard lock(mutex);
        if (++done == kTasks) all_done.notify_all();
      }));
    }
    std::unique_lock lock(mutex);
    EXPECT_TRUE(all_done.wait_for(lock, 20s, [&] { return done == kTasks; })) << done << " of " << kTasks;
  }
  EXPECT_GE(started.load(), 3);
}

}  // namespace
}  // namespace quillmere
