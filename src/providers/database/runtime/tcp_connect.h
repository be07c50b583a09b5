#pragma once

#include <cstdint>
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

}  // namespace quillmere
