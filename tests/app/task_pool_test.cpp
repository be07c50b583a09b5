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
    TaskPool pool({.max_threads = 512, .core_threads = 2, .idle_timeout = 30s}, start_two);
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

// A burst of short tasks runs on the core threads and leaves none behind for long; tasks that block
// still get threads of their own, so a task queued behind them runs.
TEST(TaskPool, ShortBurstsStayNearTheCoreCountWhileBlockedTasksStillGrowThePool) {
  TaskPool pool({.max_threads = 64, .core_threads = 4, .idle_timeout = 200ms, .grow_after = 20ms});
  std::atomic<int> done{0};
  for (int i = 0; i < 10000; ++i) pool.spawn([&] { done.fetch_add(1); });
  for (int i = 0; i < 2000 && done.load() < 10000; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(done.load(), 10000);
  EXPECT_LE(pool.thread_count(), 8u);
  for (int i = 0; i < 400 && pool.thread_count() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool.thread_count(), 0u);

  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  for (int i = 0; i < 10; ++i) {
    pool.spawn([&] {
      std::unique_lock lock(mutex);
      released.wait(lock, [&] { return release; });
    });
  }
  std::atomic<bool> ran{false};
  pool.spawn([&] { ran = true; });
  for (int i = 0; i < 2000 && !ran; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(ran.load());
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  released.notify_all();
}

}  // namespace
}  // namespace quillmere
