#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "domain/backup_restore/ports/backup_restore_provider.h"
#include "support/error/app_error.h"

namespace quillmere {

// Fills the buffer with the next bytes of a child's standard input and answers how many it wrote;
// 0 ends the input. Throws AppError when its own source fails.
using StdinSource = std::function<std::size_t(char* buffer, std::size_t capacity)>;

// One run of a command-line tool. No shell is involved: `args` reach the tool unchanged.
struct ToolCommand {
  std::string program;  // a path, or a bare name looked up in PATH
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // set on top of (and over) the inherited environment
  StdinSource stdin_source;                // empty: standard input is /dev/null
  // Called with every standard-error line, trimmed (also when that leaves it empty), in order.
  std::function<void(const std::string&)> on_line;
  CancelFlag cancel;  // may be null
  // Zero: none. Once it passes the child is stopped and reaped and the output says timed_out.
  std::chrono::milliseconds time_limit{0};
};

struct ProcessOutput {
  std::string stdout_text;
  std::string stderr_text;  // every line as read, with its line feed
  int exit_code = 0;        // -1 when a signal ended the child
  bool timed_out = false;   // killed at the command's time limit
};

// BACKUP_008 "Failed to start process '{}': {}": the tool could not be started; keeps the
// system's own reason for callers that word the failure themselves.
class ProcessStartError : public AppError {
 public:
  ProcessStartError(const std::string& program, std::string reason);
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// Starts the tool and blocks until it has exited. The child runs with umask 077, so whatever it
// creates is owner-only while it is written. Standard input is fed, and both outputs read, from
// one loop, so the child never blocks on a full pipe; the cancel flag is read at once and then
// every 200 ms until the child has exited (also after it closed its outputs). The child leads a
// process group of its own; stopping it (a cancel, the time limit, or leaving the call early)
// sends SIGINT to the whole group, then SIGKILL after at most 3 s, so no worker it started is
// left behind. Cancelled while the child runs: it is stopped and reaped, then BACKUP_005; a child that had
// already exited keeps its result. A child whose input pipe closes early is not an error by itself: its exit
// code tells what went wrong, and only a zero exit with input left unread is BACKUP_008. Throws
// ProcessStartError when the child cannot be started, BACKUP_008 when it cannot be waited for. The
// child never outlives the call. The exit code is not judged.
ProcessOutput run_tool_process(const ToolCommand& command);

}  // namespace quillmere
