#include "providers/backup_restore/utils/process_runner.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/expect_app_error.h"
#include "support/temp_dir.h"

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using testing::expect_app_error;

ToolCommand sh(std::string script) {
  return ToolCommand{.program = "/bin/sh", .args = {"-c", std::move(script)}};
}

std::shared_ptr<std::atomic<bool>> flag(bool value) { return std::make_shared<std::atomic<bool>>(value); }

TEST(ProcessRunner, SilentToolGivesEmptyOutputs) {
  auto output = run_tool_process(ToolCommand{.program = "true"});
  EXPECT_EQ(output.stdout_text, "");
  EXPECT_EQ(output.stderr_text, "");
  EXPECT_EQ(output.exit_code, 0);
}

TEST(ProcessRunner, OutputsLinesAndExitCode) {
  std::vector<std::string> lines;
  auto command = sh("printf 'out\\n'; printf '  \\nsecond line \\nlast' >&2; exit 3");
  command.on_line = [&](const std::string& line) { lines.push_back(line); };
  auto output = run_tool_process(command);
  EXPECT_EQ(output.stdout_text, "out\n");
  EXPECT_EQ(output.stderr_text, "  \nsecond line \nlast");
  EXPECT_EQ(lines, (std::vector<std::string>{"", "second line", "last"}));
  EXPECT_EQ(output.exit_code, 3);
}

TEST(ProcessRunner, SignalGivesMinusOne) { EXPECT_EQ(run_tool_process(sh("kill -9 $$")).exit_code, -1); }

TEST(ProcessRunner, ArgumentsReachTheToolUnchanged) {
  testing::TempDir dir;
  auto marker = dir.path() / "ran";
  auto output = run_tool_process(
      ToolCommand{.program = "printf", .args = {"%s|", "$(touch " + marker.string() + ")", "a b"}});
  EXPECT_EQ(output.stdout_text, "$(touch " + marker.string() + ")|a b|");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(ProcessRunner, EnvironmentOverlayOverridesInherited) {
  ::setenv("QM_RUNNER_INHERITED", "parent", 1);
  auto command = sh("printf '%s %s' \"$QM_RUNNER_INHERITED\" \"$QM_RUNNER_SET\"");
  command.env = {{"QM_RUNNER_INHERITED", "child"}, {"QM_RUNNER_SET", "x"}};
  EXPECT_EQ(run_tool_process(command).stdout_text, "child x");
  ::unsetenv("QM_RUNNER_INHERITED");
}

TEST(ProcessRunner, StandardInputIsNotTheApplications) {
  EXPECT_EQ(run_tool_process(sh("cat; echo done")).stdout_text, "done\n");
}

// Feeding, and reading both outputs, go on together: a tool that echoes megabytes never stalls.
TEST(ProcessRunner, StreamsLargeInputWhileReadingOutput) {
  const std::size_t total = 8 * 1024 * 1024;
  std::size_t sent = 0;
  auto command = ToolCommand{.program = "cat"};
  command.stdin_source = [&](char* buffer, std::size_t capacity) {
    std::size_t n = std::min(capacity, total - sent);
    std::fill(buffer, buffer + n, 'x');
    sent += n;
    return n;
  };
  auto output = run_tool_process(command);
  EXPECT_EQ(output.stdout_text.size(), total);
  EXPECT_EQ(output.exit_code, 0);
}

TEST(ProcessRunner, ToolThatStopsReadingReportsItsOwnExit) {
  auto command = sh("exit 4");
  command.stdin_source = [](char* buffer, std::size_t capacity) {
    std::fill(buffer, buffer + capacity, 'y');
    return capacity;  // endless input
  };
  EXPECT_EQ(run_tool_process(command).exit_code, 4);
}

TEST(ProcessRunner, ZeroExitWithUnreadInputIsAFailure) {
  auto command = sh("exec 0<&-; sleep 0.2; exit 0");
  command.stdin_source = [](char* buffer, std::size_t capacity) {
    std::fill(buffer, buffer + capacity, 'y');
    return capacity;
  };
  try {
    run_tool_process(command);
    FAIL() << "expected BACKUP_008";
  } catch (const AppError& error) {
    EXPECT_TRUE(error.is(AppErrorKind::BACKUP_008)) << error.message();
  }
}

TEST(ProcessRunner, CancelBeforeAnyOutputIsSeenAtTheFirstTick) {
  auto command = sh("sleep 30");
  command.cancel = flag(true);
  const auto started = std::chrono::steady_clock::now();
  expect_app_error([&] { run_tool_process(command); }, AppErrorKind::BACKUP_005, "Backup cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// The flag is read until the child exits, not only while its outputs are open.
TEST(ProcessRunner, ChildThatClosedItsOutputsIsStillKilled) {
  testing::TempDir dir;
  auto pid_file = dir.path() / "pid";
  auto command = sh("echo $$ > " + pid_file.string() + "; exec >&- 2>&-; sleep 30");
  auto cancel = flag(false);
  command.cancel = cancel;
  std::thread setter([&] {
    std::this_thread::sleep_for(400ms);
    cancel->store(true);
  });
  const auto started = std::chrono::steady_clock::now();
  expect_app_error([&] { run_tool_process(command); }, AppErrorKind::BACKUP_005, "Backup cancelled");
  setter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// A tool that finished before the cancel was seen keeps its result, even while a process it left
// behind holds its outputs open.
TEST(ProcessRunner, CancelAfterTheToolExitedKeepsItsResult) {
  auto command = sh("echo done; (sleep 3) & exit 0");
  auto cancel = flag(false);
  command.cancel = cancel;
  std::thread setter([&] {
    std::this_thread::sleep_for(300ms);
    cancel->store(true);
  });
  const auto started = std::chrono::steady_clock::now();
  auto output = run_tool_process(command);
  setter.join();
  EXPECT_EQ(output.exit_code, 0);
  EXPECT_EQ(output.stdout_text, "done\n");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

// Runs from several threads at once (some children sleeping meanwhile) see only their own child's
// outputs.
TEST(ProcessRunner, ParallelRunsStayApart) {
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        auto command =
            sh("printf '%s' \"$1\"; printf 'e%s\\n' \"$1\" >&2; [ \"$2\" = 0 ] && sleep 1; exit 0");
        command.args.insert(command.args.end(), {"sh", std::to_string(t * 10 + i), std::to_string(i)});
        auto output = run_tool_process(command);
        if (output.stdout_text == std::to_string(t * 10 + i) &&
            output.stderr_text == "e" + std::to_string(t * 10 + i) + "\n") {
          ++good;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good.load(), 40);
}

TEST(ProcessRunner, MissingProgramFailsToStart) {
  for (const std::string program : {"/nonexistent/qm-tool", "qm-no-such-tool-anywhere"}) {
    try {
      run_tool_process(ToolCommand{.program = program});
      FAIL() << "expected BACKUP_008";
    } catch (const ProcessStartError& error) {
      EXPECT_TRUE(error.is(AppErrorKind::BACKUP_008));
      EXPECT_EQ(error.message(), "Failed to start process '" + program + "': No such file or directory");
      EXPECT_EQ(error.reason(), "No such file or directory");
    }
  }
}

TEST(ProcessRunner, ChildCreatesOwnerOnlyFilesAndKeepsNoOtherDescriptor) {
  testing::TempDir dir;
  const auto file = dir.path() / "made";
  auto output = run_tool_process(sh("umask; : > '" + file.string() + "'; ls /proc/self/fd"));
  EXPECT_EQ(output.stdout_text.substr(0, 5), "0077\n");
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // 0, 1, 2 and the descriptor ls itself opens.
  EXPECT_EQ(output.stdout_text.substr(5), "0\n1\n2\n3\n");
}

// Whether any process is left in the group `pgid` once the signals sent have had time to land
// and the orphans to be reaped by the system (bounded).
bool group_alive(pid_t pgid) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::kill(-pgid, 0) != 0 && errno == ESRCH) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

pid_t read_pid(const std::filesystem::path& file) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}

// A stop reaches the whole group: the tool's workers go with it, one that ignores SIGINT is
// killed after the grace, and one that exits on SIGINT gets it first (its trap runs).
TEST(ProcessRunner, AStopEndsTheToolsWholeProcessGroup) {
  struct Case {
    const char* name;
    std::string script;
    bool interrupted;  // the tool's SIGINT trap ran
  };
  testing::TempDir dir;
  const auto pid_file = dir.path() / "pid";
  const auto trap_file = dir.path() / "trapped";
  const std::string record = "echo $$ > " + pid_file.string() + "; ";
  const Case cases[] = {
      {"workers", record + "sleep 60 & sleep 60 & wait", false},
      {"ignores SIGINT", "trap '' INT; " + record + "sleep 60 & wait; sleep 60", false},
      {"exits on SIGINT",
       "trap 'touch " + trap_file.string() + "; exit 130' INT; " + record + "sleep 60 & wait", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(pid_file);
    std::filesystem::remove(trap_file);
    auto command = sh(c.script);
    auto cancel = flag(false);
    command.cancel = cancel;
    std::thread setter([&] {
      if (read_pid(pid_file) != 0) std::this_thread::sleep_for(100ms);
      cancel->store(true);
    });
    const auto started = std::chrono::steady_clock::now();
    expect_app_error([&] { run_tool_process(command); }, AppErrorKind::BACKUP_005, "Backup cancelled");
    setter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);  // the 3 s grace, several times over
    const pid_t pgid = read_pid(pid_file);
    ASSERT_NE(pgid, 0);
    EXPECT_FALSE(group_alive(pgid));
    EXPECT_EQ(std::filesystem::exists(trap_file), c.interrupted);
  }
}

TEST(ProcessRunner, TimeLimitKillsTheTool) {
  auto command = sh("echo started; exec sleep 30");
  command.time_limit = 300ms;
  auto output = run_tool_process(command);
  EXPECT_TRUE(output.timed_out);
  EXPECT_EQ(output.exit_code, -1);
  EXPECT_FALSE(run_tool_process(sh("true")).timed_out);
  // Exited in time while a descendant keeps the pipes open: the output so far is the result.
  ToolCommand detached = sh("echo out; sleep 30 &");
  detached.time_limit = 300ms;
  const ProcessOutput kept = run_tool_process(detached);
  EXPECT_EQ(kept.stdout_text, "out\n");
  EXPECT_EQ(kept.exit_code, 0);
  EXPECT_FALSE(kept.timed_out);
}

}  // namespace
}  // namespace quillmere
