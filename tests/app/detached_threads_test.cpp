#include "support/runtime/detached_threads.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace quillmere {
namespace {

using namespace std::chrono_literals;

// Writes "D" to `fd` when destroyed: a static of the child, destroyed only by a normal exit.
struct DestroyedWitness {
  int fd;
  ~DestroyedWitness() { (void)!::write(fd, "D", 1); }
};

struct ExitCase {
  const char* name;
  std::chrono::milliseconds thread_sleep;
  std::chrono::milliseconds bound;
  const char* pipe_text;  // what the child wrote: "T" the thread ended, "D" static destructors ran
};

// Forks a child that starts one detached thread sleeping `thread_sleep`, then exits through
// exit_after_detached_threads with status 7. Returns what the child wrote and its wait status.
std::pair<std::string, int> run_child(const ExitCase& c) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const int out = fds[1];
    static DestroyedWitness witness{out};
    start_detached_thread([out, sleep = c.thread_sleep] {
      std::this_thread::sleep_for(sleep);
      (void)!::write(out, "T", 1);
    });
    exit_after_detached_threads(7, c.bound);
  }
  ::close(fds[1]);
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  char buffer[16];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  return {text, status};
}

// A thread that ends within the bound is waited for and the exit is the normal one; a thread still
// running at the bound ends the process at once, with the exit code kept and no static destructor
// run under the thread (nor any crash when it would have woken).
TEST(DetachedThreads, ExitWaitsForThemWithinTheBoundAndPastItRunsNoDestructor) {
  const ExitCase cases[] = {
      {"ends within the bound", 100ms, 10000ms, "TD"},
      {"still running at the bound", 3000ms, 200ms, ""},
      {"no bound at all", 3000ms, 0ms, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [text, status] = run_child(c);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal "
                                   << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(text, c.pipe_text);
  }
}

TEST(DetachedThreads, CountsTheRunningOnesAndTheThreadsThatLetGoOfThemselves) {
  std::atomic<bool> release{false};
  const auto before = detached_threads_running();
  start_detached_thread([&] {
    while (!release) std::this_thread::sleep_for(1ms);
  });
  std::thread self_detaching([&] {
    count_current_thread_as_detached();
    while (!release) std::this_thread::sleep_for(1ms);
  });
  self_detaching.detach();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (detached_threads_running() < before + 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(detached_threads_running(), before + 2);
  EXPECT_FALSE(wait_for_detached_threads(50ms));
  release = true;
  // Threads of earlier tests may still be counted; only these two must count themselves out.
  while (detached_threads_running() > before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  EXPECT_LE(detached_threads_running(), before);
}

}  // namespace
}  // namespace quillmere
