#pragma once

#include <cstdint>
#include <string>

namespace quillmere::testing {

struct LoopbackListener {
  int fd = -1;
  std::uint16_t port = 0;
};

// A listening socket on 127.0.0.1 at a port the system picks. Throws std::runtime_error naming
// `who` when it cannot listen.
LoopbackListener listen_on_loopback(const std::string& who);

}  // namespace quillmere::testing
