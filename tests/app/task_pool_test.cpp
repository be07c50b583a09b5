#include "support/runtime/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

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

// A task that must not wait gets a thread now or a refusal, never a place in the queue behind a
// busy pool; nor does it grow the pool past its core count, which only waiting tasks do.
TEST(TaskPool, SpawnAtOnceTakesAFreeThreadOrRefuses) {
  TaskPool pool({.max_threads = 8, .core_threads = 1, .idle_timeout = 30s, .grow_after = 1h});
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  std::vector<std::string> ran;
  auto record = [&](std::string name) {
    std::lock_guard lock(mutex);
    ran.push_back(std::move(name));
    changed.notify_all();
  };
  pool.spawn([&] {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return release; });
  });
  pool.spawn([&] { record("queued"); });
  EXPECT_FALSE(pool.spawn_at_once([&] { record("refused"); }));
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return ran.size() == 1; }));
  lock.unlock();
  // The one thread is idle again.
  for (int i = 0; i < 2000 && !pool.spawn_at_once([&] { record("at once"); }); ++i)
    std::this_thread::sleep_for(5ms);
  lock.lock();
  ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return ran.size() == 2; }));
  EXPECT_EQ(ran, (std::vector<std::string>{"queued", "at once"}));
}

}  // namespace
}  // namespace quillmere
