#include "support/silent_listener.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "support/loopback_listener.h"

namespace quillmere::testing {

SilentListener::SilentListener() {
  const LoopbackListener listener = listen_on_loopback("silent listener");
  listener_ = listener.fd;
  port_ = listener.port;
  if (::pipe(stop_) != 0) stop_[0] = stop_[1] = -1;
  thread_ = std::thread([this] {
    std::vector<int> held;
    for (;;) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, 1000) < 0) break;
      if (fds[1].revents) break;
      if (!(fds[0].revents & POLLIN)) continue;
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      held.push_back(fd);
      ++accepted_;
    }
    for (const int fd : held) ::close(fd);
  });
}

SilentListener::~SilentListener() {
  const char stop = 1;
  (void)!::write(stop_[1], &stop, 1);
  thread_.join();
  ::close(listener_);
  ::close(stop_[0]);
  ::close(stop_[1]);
}

}  // namespace quillmere::testing
