#include "support/delaying_proxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string_view>

#include "support/loopback_listener.h"

namespace quillmere::testing {
namespace {

int connect_to(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  return fd;
}

// Copies what is readable on `from` to `to`; false at end of stream or on an error. `hold`
// answers, for the bytes read, whether to keep them back (they are then dropped: the link stalls).
template <typename Hold>
bool pass(int from, int to, Hold hold) {
  char buffer[16384];
  const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
  if (n <= 0) return false;
  if (hold(std::string_view(buffer, static_cast<std::size_t>(n)))) return true;
  for (ssize_t sent = 0; sent < n;) {
    const ssize_t m = ::send(to, buffer + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
    if (m <= 0) return false;
    sent += m;
  }
  return true;
}

}  // namespace

DelayingProxy::DelayingProxy(std::string target_host, std::uint16_t target_port,
                             std::chrono::milliseconds delay)
    : target_host_(std::move(target_host)), target_port_(target_port), delay_(delay) {
  const LoopbackListener listener = listen_on_loopback("delaying proxy");
  listener_ = listener.fd;
  port_ = listener.port;
  acceptor_ = std::thread([this] { accept_loop(); });
}

DelayingProxy::~DelayingProxy() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  ::close(listener_);
  std::vector<std::thread> relays;
  {
    std::lock_guard lock(mutex_);
    for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
    relays.swap(relays_);
  }
  for (auto& relay : relays) relay.join();
  for (int fd : sockets_) ::close(fd);
}

void DelayingProxy::stall_when_sent(std::string text) {
  std::lock_guard lock(mutex_);
  stall_text_ = std::move(text);
}

void DelayingProxy::cut_links() {
  std::lock_guard lock(mutex_);
  // Shut down, not closed: the descriptors stay reserved until the proxy is destroyed.
  for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
}

void DelayingProxy::accept_loop() {
  while (!stopping_) {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    std::lock_guard lock(mutex_);
    sockets_.push_back(client);
    relays_.emplace_back([this, client] { relay(client); });
  }
}

void DelayingProxy::relay(int client) {
  // The delay is waited in short steps, so that stopping the proxy never waits it out.
  const auto until = std::chrono::steady_clock::now() + delay_;
  while (!stopping_ && (std::chrono::steady_clock::now() < until || stalled_)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const int server = stopping_ ? -1 : connect_to(target_host_, target_port_);
  if (server >= 0) {
    {
      std::lock_guard lock(mutex_);
      sockets_.push_back(server);
    }
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    while (!stopping_) {
      if (stalled_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      if (::poll(fds, 2, 100) < 0) break;
      const auto stall_on_text = [this](std::string_view bytes) {
        std::lock_guard lock(mutex_);
        if (stall_text_.empty() || bytes.find(stall_text_) == std::string_view::npos) return false;
        stalled_ = true;
        return true;
      };
      const auto relay_all = [](std::string_view) { return false; };
      if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && !pass(client, server, stall_on_text)) break;
      if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) && !pass(server, client, relay_all)) break;
    }
    ::shutdown(server, SHUT_RDWR);
  }
  ::shutdown(client, SHUT_RDWR);
}

}  // namespace quillmere::testing
