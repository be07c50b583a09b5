#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace quillmere {

// Owns one socket descriptor; closes it unless released.
class SocketFd {
 public:
  SocketFd() = default;
  explicit SocketFd(int fd) : fd_(fd) {}
  ~SocketFd();
  SocketFd(SocketFd&& other) noexcept : fd_(other.release()) {}
  SocketFd& operator=(SocketFd&& other) noexcept;
  SocketFd(const SocketFd&) = delete;
  SocketFd& operator=(const SocketFd&) = delete;

  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Resolves `host` and tries each address in turn with a blocking connect, answering the first
// that accepts. Throws std::runtime_error "could not resolve to any address" when the name gives
// none, else the system's text of the last address's failure.
SocketFd tcp_connect_any(const std::string& host, std::uint16_t port);

// The same, each address's connect waiting at most until `deadline` (then "timed out"). `watch`
// is handed each socket before its connect, and -1 before a socket that failed is closed, so that
// another thread may shut the connect down meanwhile. The socket answered is blocking.
SocketFd tcp_connect_any(const std::string& host, std::uint16_t port,
                         std::chrono::steady_clock::time_point deadline,
                         const std::function<void(int)>& watch);

}  // namespace quillmere
