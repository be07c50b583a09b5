/*
 * Resolves a host name and tries its addresses in order until one accepts a TCP connection,
 * handing the socket back in an owner that closes it on destruction. One overload uses plain
 * blocking connects; the other gives all the addresses one shared deadline and reports the socket
 * in use to a callback. In both, a failed address only records its error, and the last one
 * recorded becomes the exception text.
 */
#include "providers/database/runtime/tcp_connect.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace quillmere {

namespace {

struct AddrInfoFree {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoFree>;

AddrInfoList resolve(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  // Both IPv4 and IPv6 addresses are wanted; the stream type keeps an address from being listed
  // once per socket type.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* raw = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &raw) != 0 || !raw) {
    if (raw) ::freeaddrinfo(raw);
    throw std::runtime_error("could not resolve to any address");
  }
  return AddrInfoList(raw);
}

// A non-blocking connect waited for until `deadline`: 0 when connected, else the errno.
int connect_until(int fd, const addrinfo& address, std::chrono::steady_clock::time_point deadline) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return errno;
    for (;;) {
      // Rounded up, so 0.4 ms left still polls for 1 ms instead of counting as expired.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return ETIMEDOUT;
      pollfd watch{fd, POLLOUT, 0};
      // A single poll lasts at most 60 s; the loop then works out the remaining time again, as it
      // does after EINTR.
      const int ready = ::poll(&watch, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60000)));
      if (ready < 0 && errno != EINTR) return errno;
      if (ready > 0) break;
    }
    // Poll also wakes for a connect that failed or was shut down, so the outcome has to be read
    // from SO_ERROR.
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
    if (error != 0) return error;
  }
  // Restores the saved flags, so the caller gets a blocking socket.
  return ::fcntl(fd, F_SETFL, flags) == 0 ? 0 : errno;
}

}  // namespace

SocketFd::~SocketFd() {
  if (fd_ >= 0) ::close(fd_);
}

SocketFd& SocketFd::operator=(SocketFd&& other) noexcept {
  // Without this check, a self-move would close the descriptor it is meant to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

SocketFd tcp_connect_any(const std::string& host, std::uint16_t port) {
  const AddrInfoList list = resolve(host, port);
  int last_error = 0;
  for (const addrinfo* a = list.get(); a; a = a->ai_next) {
    SocketFd socket(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (socket.get() < 0) {
      last_error = errno;
      continue;
    }
    if (::connect(socket.get(), a->ai_addr, a->ai_addrlen) == 0) return socket;
    last_error = errno;
  }
  throw std::runtime_error(std::system_category().message(last_error));
}

// The deadline is applied to the connects, not to the name lookup before them. `watch` must hold a
// callable, and after success it is not called with -1, so the watcher still knows the returned
// descriptor.
SocketFd tcp_connect_any(const std::string& host, std::uint16_t port,
                         std::chrono::steady_clock::time_point deadline,
                         const std::function<void(int)>& watch) {
  const AddrInfoList list = resolve(host, port);
  int last_error = 0;
  for (const addrinfo* a = list.get(); a; a = a->ai_next) {
    SocketFd socket(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (socket.get() < 0) {
      last_error = errno;
      continue;
    }
    watch(socket.get());
    last_error = connect_until(socket.get(), *a, deadline);
    if (last_error == 0) return socket;
    // Must come before `socket` is destroyed: once closed, the number can be reused, and a late
    // shutdown would hit an unrelated descriptor.
    watch(-1);
    // The system can report ETIMEDOUT for one address before the deadline; the next address is
    // then still tried.
    if (last_error == ETIMEDOUT && std::chrono::steady_clock::now() >= deadline) break;
  }
  if (last_error == ETIMEDOUT) throw std::runtime_error("timed out");
  throw std::runtime_error(std::system_category().message(last_error));
}

}  // namespace quillmere
