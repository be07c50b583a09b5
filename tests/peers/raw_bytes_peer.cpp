/*
 * One thread accepts clients, sends each the greeting and parks its descriptor in a shared list;
 * the destructor wakes that thread by shutting the listener down, joins it and then closes the
 * sockets.
 */
#include "peers/raw_bytes_peer.h"

#include <sys/socket.h>
#include <unistd.h>

#include "support/loopback_listener.h"

namespace quillmere::testing {

RawBytesPeer::RawBytesPeer(std::string greeting) : greeting_(std::move(greeting)) {
  const LoopbackListener listener = listen_on_loopback("raw bytes peer");
  listener_ = listener.fd;
  port_ = listener.port;
  acceptor_ = std::thread([this] { accept_loop(); });
}

RawBytesPeer::~RawBytesPeer() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  // Joined before the close, so accept4 cannot run on a descriptor number that has since been
  // reused.
  acceptor_.join();
  ::close(listener_);
  std::lock_guard lock(mutex_);
  for (int fd : clients_) ::close(fd);
}

void RawBytesPeer::accept_loop() {
  while (!stopping_) {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    ::send(client, greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
    std::lock_guard lock(mutex_);
    clients_.push_back(client);
  }
}

}  // namespace quillmere::testing
