#include "support/process_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace quillmere::testing {

QuillmereSession::QuillmereSession() : QuillmereSession(std::filesystem::path()) {}

QuillmereSession::QuillmereSession(std::filesystem::path home_dir)
    : home_dir_(home_dir.empty() ? home_.path() : std::move(home_dir)) {
  // A program that went down must show as a failed write, not end the test process.
  signal(SIGPIPE, SIG_IGN);
  int in_pipe[2], out_pipe[2];
  // Close-on-exec: a process the test starts later (a scripted peer) must not inherit the write
  // end of the program's standard input, or closing it here would never end the program.
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC)) return;
  const std::string home = home_dir_.string();
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 2);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], null_fd}) close(fd);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    execl(QM_EXECUTABLE, QM_EXECUTABLE, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  in_ = in_pipe[1];
  out_ = out_pipe[0];
}

QuillmereSession::~QuillmereSession() { finish(5); }

bool QuillmereSession::read_line(std::string& line, long deadline) {
  while (true) {
    const std::size_t newline = buffer_.find('\n');
    if (newline != std::string::npos) {
      line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return true;
    }
    const long left = deadline - static_cast<long>(time(nullptr));
    if (left <= 0 || out_ < 0) return false;
    pollfd fd{out_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left * 1000)) <= 0) return false;
    char chunk[65536];
    const ssize_t n = read(out_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

Json QuillmereSession::request(const std::string& command, const Json& args, int timeout_seconds) {
  const int id = send(command, args);
  return id < 0 ? Json(nullptr) : reply(id, timeout_seconds);
}

int QuillmereSession::send(const std::string& command, const Json& args) {
  const int id = next_id_++;
  return send_line(Json{{"id", id}, {"cmd", command}, {"args", args}}.dump() + "\n") ? id : -1;
}

bool QuillmereSession::send_line(const std::string& line) {
  return in_ >= 0 && write(in_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

Json QuillmereSession::reply(int id, int timeout_seconds) {
  for (auto kept = replies_.begin(); kept != replies_.end(); ++kept) {
    if ((*kept)["id"] == id) {
      Json message = std::move(*kept);
      const auto line = reply_lines_.begin() + (kept - replies_.begin());
      last_reply_line_ = std::move(*line);
      reply_lines_.erase(line);
      replies_.erase(kept);
      return message;
    }
  }
  const long deadline = static_cast<long>(time(nullptr)) + timeout_seconds;
  std::string out;
  while (read_line(out, deadline)) {
    // Lines that are not JSON objects (the migration runner's) are not protocol messages.
    const Json message = Json::parse(out, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
      other_lines_.push_back(out);
      continue;
    }
    if (message.contains("event")) events_.push_back(message);
    if (message.contains("channel")) channel_lines_.push_back(out);
    if (!message.contains("id")) continue;
    if (message["id"] == id) {
      last_reply_line_ = out;
      return message;
    }
    replies_.push_back(message);
    reply_lines_.push_back(out);
  }
  return nullptr;
}

int QuillmereSession::finish(int timeout_seconds) {
  if (pid_ <= 0) return -1;
  if (in_ >= 0) close(in_);
  in_ = -1;
  int status = 0;
  const long deadline = static_cast<long>(time(nullptr)) + timeout_seconds;
  std::string out;
  while (read_line(out, deadline)) {
    const Json message = Json::parse(out, nullptr, false);
    if (!message.is_discarded() && message.is_object() && message.contains("event"))
      events_.push_back(message);
  }
  pid_t done = 0;
  while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && time(nullptr) < deadline) usleep(10000);
  if (done == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    status = -1;
  }
  if (out_ >= 0) close(out_);
  out_ = -1;
  pid_ = -1;
  return status == -1 ? -1 : (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

}  // namespace quillmere::testing
