#include "app/process_prep.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/process_session.h"
#include "support/runtime/task_pool.h"
#include "support/temp_dir.h"

namespace quillmere {
namespace {

// Recurses until the stack runs out; the volatile frame keeps the calls from being optimised away,
// and the bound only exists to keep the compiler from calling this an infinite recursion.
int recurse(long depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (depth == -1) return 0;
  return recurse(depth + 1) + frame[0];
}

TEST(ProcessPrepDeathTest, StackOverflowIsReportedBeforeTheAbort) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        app::prepare_process();
        recurse(0);
      },
      "has overflowed its stack");
}

// A handler's thread has a signal stack of its own, so its overflow is reported too.
TEST(ProcessPrepDeathTest, StackOverflowOnAPoolThreadIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        app::prepare_process();
        TaskPool pool;
        pool.spawn([] { recurse(0); });
        std::this_thread::sleep_for(std::chrono::seconds(20));
      },
      "thread '<unnamed>' has overflowed its stack");
}

// A fault close to the stack pointer that is not in the guard below the stack (here: an
// inaccessible page just above a thread's own stack) is no stack overflow.
TEST(ProcessPrepDeathTest, AFaultNearTheStackPointerOutsideTheGuardIsNoOverflow) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        app::prepare_process();
        constexpr std::size_t kStack = 256 * 1024;
        const long page = sysconf(_SC_PAGESIZE);
        auto* region = static_cast<char*>(
            mmap(nullptr, kStack + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(region + kStack, page, PROT_NONE);
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstack(&attr, region, kStack);
        static char* above;
        above = region + kStack;
        pthread_t thread;
        pthread_create(
            &thread, &attr,
            [](void*) -> void* {
              volatile char* p = above;
              return reinterpret_cast<void*>(static_cast<std::uintptr_t>(*p));
            },
            nullptr);
        pthread_join(thread, nullptr);
      },
      "fatal runtime error: segmentation fault");
}

TEST(ProcessPrep, ProgramRunsWithEveryStandardStreamClosed) {
  testing::TempDir home;
  pid_t pid = fork();
  if (pid == 0) {
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    close(0);
    close(1);
    close(2);
    execl(QM_EXECUTABLE, QM_EXECUTABLE, "invoke", "app_get_version", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The MongoDB driver names a shared-memory segment after each process as it is loaded; a run that
// ends (as every run does, with _Exit) must not leave it behind in /dev/shm.
TEST(ProcessPrep, NoRunLeavesTheMongoDriverCountersSegmentBehind) {
  testing::QuillmereSession session;
  ASSERT_TRUE(session.request("app_get_version", Json::object()).contains("ok"));
  const std::filesystem::path segment = "/dev/shm/mongoc-" + std::to_string(session.pid());
  EXPECT_FALSE(std::filesystem::exists(segment)) << segment << " while the program runs";
  ASSERT_EQ(session.finish(), 0);
  EXPECT_FALSE(std::filesystem::exists(segment)) << segment << " after the program ended";
}

// The test executables link the same driver and end the same way.
TEST(ProcessPrep, ATestExecutableHoldsNoDriverCountersSegmentName) {
  const std::filesystem::path segment = "/dev/shm/mongoc-" + std::to_string(::getpid());
  EXPECT_FALSE(std::filesystem::exists(segment)) << segment;
}

}  // namespace
}  // namespace quillmere
