#include "providers/backup_restore/utils/process_runner.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "support/error/app_error.h"
#include "support/error/backup_restore_errors.h"
#include "support/text/trim_space.h"
#include "support/text/utf8_lossy.h"

extern char** environ;

namespace quillmere {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kCancelTick = std::chrono::milliseconds(200);
// How long a stopped tool has, after SIGINT, to cancel on the server and exit before SIGKILL.
constexpr auto kStopGrace = std::chrono::seconds(3);
constexpr std::size_t kChunk = 64 * 1024;

std::string errno_text(int error) { return std::strerror(error); }

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

Pipe make_pipe(const std::string& program) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw ProcessStartError(program, errno_text(errno));
  return {Fd(fds[0]), Fd(fds[1])};
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

std::vector<std::string> child_environment(const std::map<std::string, std::string>& overlay) {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    auto name = text.substr(0, text.find('='));
    if (overlay.find(std::string(name)) == overlay.end()) env.emplace_back(text);
  }
  for (const auto& [name, value] : overlay) env.push_back(name + "=" + value);
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// Owns the started child: unless it has been reaped, it is killed and reaped on the way out.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid), pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
  ~Child() {
    if (!reaped_) kill_and_reap();
  }
  int pidfd() const { return pidfd_.get(); }
  bool reaped() const { return reaped_; }
  int exit_code() const { return exit_code_; }

  // Reaps the child when it has exited; never blocks.
  void try_reap() {
    if (reaped_) return;
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      finish(status);
    } else if (done < 0 && errno != EINTR) {
      reaped_ = true;
      throw process_wait_error(errno_text(errno));
    }
  }

  // Stops the tool and everything it started: SIGINT to its process group (the database tools
  // then cancel their statements on the server and stop their workers), SIGKILL to the group once
  // the grace has passed, then the reap. The group is signalled while the leader is unreaped, so
  // its number cannot have been given to another group.
  void kill_and_reap() {
    if (reaped_) return;
    ::kill(-pid_, SIGINT);
    const auto give_up = std::chrono::steady_clock::now() + kStopGrace;
    while (!exited() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);  // in case it had not yet made its own group
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }

 private:
  // Whether the leader has exited, leaving it unreaped.
  bool exited() const {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
    return info.si_pid == pid_;
  }

  void finish(int status) {
    reaped_ = true;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  pid_t pid_;
  Fd pidfd_;  // closed (-1) where the kernel has no process descriptors: reaping then polls
  bool reaped_ = false;
  int exit_code_ = -1;
};

// Writes to a pipe whose reader may be gone fail with EPIPE instead of killing the process.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~SigpipeBlock() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    const timespec zero{0, 0};
    while (sigtimedwait(&set, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }

 private:
  sigset_t previous_;
};

class StdinFeeder {
 public:
  StdinFeeder(Fd fd, const StdinSource& source) : fd_(std::move(fd)), source_(source) {
    if (fd_.open()) set_nonblocking(fd_.get());
  }
  int fd() const { return fd_.get(); }
  bool open() const { return fd_.open(); }
  // Input the child did not take because its end of the pipe closed.
  bool unfinished() const { return broken_; }

  void on_writable() {
    if (pending_.empty()) {
      pending_.resize(kChunk);
      std::size_t n = source_(pending_.data(), pending_.size());
      pending_.resize(n);
      offset_ = 0;
      if (n == 0) {
        fd_.reset();
        return;
      }
    }
    ssize_t written = ::write(fd_.get(), pending_.data() + offset_, pending_.size() - offset_);
    if (written < 0) {
      if (errno == EAGAIN || errno == EINTR) return;
      if (errno == EPIPE) {
        broken_ = true;
        fd_.reset();
        return;
      }
      throw AppError(AppErrorKind::BACKUP_008,
                     fmt::format("Failed to write to process stdin: {}", errno_text(errno)));
    }
    if (written == 0) {
      throw AppError(AppErrorKind::BACKUP_008,
                     "Failed to write to process stdin: the process accepted no input");
    }
    offset_ += static_cast<std::size_t>(written);
    if (offset_ == pending_.size()) pending_.clear();
  }

 private:
  Fd fd_;
  const StdinSource& source_;
  std::string pending_;
  std::size_t offset_ = 0;
  bool broken_ = false;
};

// Reads one output stream; standard error is cut into lines for the callback.
class OutputReader {
 public:
  OutputReader(Fd fd, bool by_line) : fd_(std::move(fd)), by_line_(by_line) { set_nonblocking(fd_.get()); }
  int fd() const { return fd_.get(); }
  bool open() const { return fd_.open(); }
  std::string& text() { return text_; }

  void on_readable(const std::function<void(const std::string&)>& on_line) {
    char buffer[8192];
    ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) return;
      n = 0;  // a broken stream ends like a closed one
    }
    if (n == 0) {
      fd_.reset();
      if (by_line_ && !partial_.empty()) emit(on_line);
      return;
    }
    if (!by_line_) {
      text_.append(buffer, static_cast<std::size_t>(n));
      return;
    }
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      auto newline = chunk.find('\n');
      partial_.append(chunk.substr(0, newline == std::string_view::npos ? chunk.size() : newline + 1));
      if (newline == std::string_view::npos) break;
      emit(on_line);
      chunk.remove_prefix(newline + 1);
    }
  }

 private:
  void emit(const std::function<void(const std::string&)>& on_line) {
    std::string line = utf8_lossy(partial_);
    partial_.clear();
    text_ += line;
    if (on_line) on_line(std::string(trim_space(line)));
  }

  Fd fd_;
  bool by_line_;
  std::string text_;
  std::string partial_;
};

bool cancelled(const CancelFlag& cancel) { return cancel && cancel->load(); }

// The executable execve is given: a name without a slash is looked up in PATH (empty entries
// meaning the current folder), the way a shell or posix_spawnp finds it.
std::string resolve_program(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* search = std::getenv("PATH");
  std::string_view dirs = search != nullptr ? search : "/bin:/usr/bin";
  while (true) {
    const auto colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + program;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  throw ProcessStartError(program, errno_text(ENOENT));
}

// The child's side between fork and exec: only async-signal-safe calls. Standard input is the
// given pipe or /dev/null (never the application's own, which may carry its protocol); every
// other inherited descriptor is closed; a failed exec sends its errno through `status_fd`.
[[noreturn]] void exec_child(const char* path, char* const argv[], char* const envp[], int stdin_fd,
                             int stdout_fd, int stderr_fd, int status_fd) {
  ::umask(077);
  ::setpgid(0, 0);  // a group of its own, so a stop reaches the tool's workers too
  if (stdin_fd < 0) stdin_fd = ::open("/dev/null", O_RDONLY);
  const bool wired = stdin_fd >= 0 && ::dup2(stdin_fd, STDIN_FILENO) >= 0 &&
                     ::dup2(stdout_fd, STDOUT_FILENO) >= 0 && ::dup2(stderr_fd, STDERR_FILENO) >= 0;
  int report_fd = status_fd;
  if (wired && ::dup2(status_fd, 3) >= 0 && ::fcntl(3, F_SETFD, FD_CLOEXEC) >= 0) {
    report_fd = 3;
    ::close_range(4, ~0U, 0);
    ::execve(path, argv, envp);
  }
  const int error = errno;
  const ssize_t ignored = ::write(report_fd, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

}  // namespace

ProcessStartError::ProcessStartError(const std::string& program, std::string reason)
    : AppError(AppErrorKind::BACKUP_008, fmt::format("Failed to start process '{}': {}", program, reason)),
      reason_(std::move(reason)) {}

ProcessOutput run_tool_process(const ToolCommand& command) {
  const std::string path = resolve_program(command.program);
  Pipe out = make_pipe(command.program);
  Pipe err = make_pipe(command.program);
  Pipe status = make_pipe(command.program);
  Pipe in;
  if (command.stdin_source) in = make_pipe(command.program);

  std::vector<std::string> argv_text;
  argv_text.push_back(command.program);
  argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
  std::vector<std::string> env_text = child_environment(command.env);
  auto argv = pointers(argv_text);
  auto envp = pointers(env_text);

  const pid_t pid = ::fork();
  if (pid < 0) throw ProcessStartError(command.program, errno_text(errno));
  if (pid == 0) {
    exec_child(path.c_str(), argv.data(), envp.data(), in.read.get(), out.write.get(), err.write.get(),
               status.write.get());
  }
  ::setpgid(pid, pid);  // also from this side, so the group exists before any stop is sent
  status.write.reset();
  int exec_error = 0;
  ssize_t got = 0;
  do {
    got = ::read(status.read.get(), &exec_error, sizeof exec_error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof exec_error)) {
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    throw ProcessStartError(command.program, errno_text(exec_error));
  }
  Child child(pid);
  out.write.reset();
  err.write.reset();
  in.read.reset();

  SigpipeBlock sigpipe_block;
  StdinFeeder feeder(std::move(in.write), command.stdin_source);
  OutputReader stdout_reader(std::move(out.read), false);
  OutputReader stderr_reader(std::move(err.read), true);

  // Serves whatever is ready within `wait_ms`; answers how many descriptors were ready.
  const auto serve = [&](long wait_ms, bool watch_exit) {
    pollfd fds[4];
    nfds_t count = 0;
    const auto watch = [&](int fd, short events) {
      if (fd >= 0) fds[count++] = pollfd{fd, events, 0};
    };
    watch(stdout_reader.fd(), POLLIN);
    watch(stderr_reader.fd(), POLLIN);
    watch(feeder.fd(), POLLOUT);
    if (watch_exit) watch(child.pidfd(), POLLIN);
    int ready = ::poll(fds, count, static_cast<int>(std::max<long>(wait_ms, 0)));
    if (ready < 0 && errno != EINTR) {
      throw process_wait_error(errno_text(errno));
    }
    for (nfds_t i = 0; ready > 0 && i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == stdout_reader.fd()) {
        stdout_reader.on_readable(command.on_line);
      } else if (fds[i].fd == stderr_reader.fd()) {
        stderr_reader.on_readable(command.on_line);
      } else if (fds[i].fd == feeder.fd()) {
        feeder.on_writable();
      }
    }
    return ready;
  };

  auto next_tick = Clock::now();
  const auto deadline =
      command.time_limit.count() > 0 ? std::optional(next_tick + command.time_limit) : std::nullopt;
  bool timed_out = false;
  while (true) {
    if (deadline && Clock::now() >= *deadline) {
      child.try_reap();
      if (!child.reaped()) {
        child.kill_and_reap();
        timed_out = true;
        break;
      }
      // Exited in time, but a descendant holds the pipes open: keep what was written.
      while ((stdout_reader.open() || stderr_reader.open()) && serve(0, false) > 0) {
      }
      break;
    }
    if (Clock::now() >= next_tick) {
      if (cancelled(command.cancel)) {
        child.try_reap();
        if (!child.reaped()) {
          child.kill_and_reap();
          throw AppError::from_kind(AppErrorKind::BACKUP_005);
        }
        // The tool ran to its end before the cancel was seen: its result stands. Only what it
        // already wrote is read, so a descendant holding the pipes open cannot hold the job.
        while ((stdout_reader.open() || stderr_reader.open()) && serve(0, false) > 0) {
        }
        break;
      }
      next_tick += kCancelTick;
    }
    const bool outputs_closed = !stdout_reader.open() && !stderr_reader.open();
    if (outputs_closed) {
      child.try_reap();
      if (child.reaped()) break;
    }
    const auto wake = deadline ? std::min(next_tick, *deadline) : next_tick;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count() + 1;
    // Without a process descriptor the exit is looked for every few milliseconds.
    if (outputs_closed && child.pidfd() < 0) wait = std::min<long>(wait, 10);
    serve(wait, outputs_closed);
  }

  if (feeder.unfinished() && child.exit_code() == 0) {
    throw AppError(AppErrorKind::BACKUP_008,
                   "Failed to write to process stdin: the process exited before reading all of its input");
  }
  return ProcessOutput{utf8_lossy(stdout_reader.text()), std::move(stderr_reader.text()), child.exit_code(),
                       timed_out};
}

}  // namespace quillmere
