#include "support/ssh_test_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace quillmere::testing {

namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool port_open(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int out_fd) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
    if (out_fd >= 0) {
      ::dup2(out_fd, 1);
      ::dup2(out_fd, 2);
    }
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

}  // namespace

int run_tool(const std::vector<std::string>& argv, std::string* output, const std::vector<std::string>& env,
             int timeout_seconds) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1;
  const pid_t pid = spawn(argv, env, pipe_fds[1]);
  ::close(pipe_fds[1]);
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  char buffer[4096];
  for (;;) {
    pollfd watch{pipe_fds[0], POLLIN, 0};
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
    if (::poll(&watch, 1, 100) <= 0) continue;
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ssh_server_possible() {
  return ::geteuid() == 0 && std::filesystem::exists("/usr/sbin/sshd") && ::getpwnam("qmssh") != nullptr;
}

std::uint16_t free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t size = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  ::close(fd);
  return ntohs(a.sin_port);
}

std::filesystem::path make_ssh_key(const std::filesystem::path& dir, const std::string& name,
                                   const std::string& type, const std::string& passphrase) {
  const auto path = dir / name;
  std::vector<std::string> argv{"ssh-keygen", "-q", "-t", type, "-N",
                                passphrase,   "-C", name, "-f", path.string()};
  if (type == "rsa") argv.insert(argv.begin() + 4, {"-b", "2048"});
  if (run_tool(argv) != 0) throw std::runtime_error("ssh-keygen failed for " + name);
  return path;
}

std::string public_key_text(const std::filesystem::path& pub) {
  std::istringstream in(read_file(pub));
  std::string type, blob;
  in >> type >> blob;
  return type + " " + blob;
}

SshTestServer::SshTestServer(const std::vector<std::string>& authorized_keys,
                             const std::vector<std::string>& extra_config) {
  const auto& d = dir_.path();
  std::filesystem::permissions(d, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                      std::filesystem::perms::group_exec |
                                      std::filesystem::perms::others_read |
                                      std::filesystem::perms::others_exec);
  make_ssh_key(d, "host_key");
  std::string keys;
  for (const auto& k : authorized_keys) keys += k + "\n";
  const auto auth = dir_.write_file("authorized_keys", keys);
  if (const passwd* user = ::getpwnam("qmssh")) (void)!::chown(auth.c_str(), user->pw_uid, user->pw_gid);
  std::filesystem::permissions(auth,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::create_directories("/run/sshd");
  // The port was free when it was picked, yet another test may take it before sshd binds it: sshd
  // then exits (-D keeps it in the foreground) and starts again on another port.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = free_loopback_port();
    std::string config = "Port " + std::to_string(port_) + "\nListenAddress 127.0.0.1\nHostKey " +
                         (d / "host_key").string() + "\nPidFile " + (d / "sshd.pid").string() +
                         "\nAuthorizedKeysFile " + auth.string() +
                         "\nStrictModes no\nAllowUsers qmssh\nMaxStartups 200:30:400\n";
    for (const auto& line : extra_config) config += line + "\n";
    const auto config_file = dir_.write_file("sshd_config", config);
    pid_ =
        spawn({"/usr/sbin/sshd", "-D", "-f", config_file.string(), "-E", (d / "sshd.log").string()}, {}, -1);
    bool exited = false;
    for (int i = 0; i < 100 && !exited && !port_open(port_); ++i) {
      int status = 0;
      exited = ::waitpid(pid_, &status, WNOHANG) == pid_;
      if (!exited) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!exited) {
      int status = 0;
      exited = ::waitpid(pid_, &status, WNOHANG) == pid_;
    }
    if (exited) {
      pid_ = -1;
      continue;
    }
    if (!port_open(port_)) break;
    return;
  }
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  throw std::runtime_error("sshd did not start: " + read_file(d / "sshd.log"));
}

SshTestServer::~SshTestServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

std::string SshTestServer::host_key() const { return public_key_text(dir_.path() / "host_key.pub"); }

}  // namespace quillmere::testing
