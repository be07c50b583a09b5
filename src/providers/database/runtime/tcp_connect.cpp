#include "providers/database/runtime/tcp_connect.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace quillmere {

namespace {

struct AddrInfoFree {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

}  // namespace

SocketFd::~SocketFd() {
  if (fd_ >= 0) ::close(fd_);
}

SocketFd& SocketFd::operator=(SocketFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

SocketFd tcp_connect_any(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* raw = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &raw) != 0 || !raw) {
    if (raw) ::freeaddrinfo(raw);
    throw std::runtime_error("could not resolve to any address");
  }
  std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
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

}  // namespace quillmere
