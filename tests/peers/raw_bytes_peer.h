#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillmere::testing {

// A TCP server on 127.0.0.1 (a port of the system's choosing) that writes `greeting` to every
// connection it accepts and then holds the connection open, reading nothing: a hostile or broken
// server that speaks first with bytes of its own. Stops, closing every socket and joining its
// thread, when destroyed.
class RawBytesPeer {
 public:
  explicit RawBytesPeer(std::string greeting);
  ~RawBytesPeer();
  RawBytesPeer(const RawBytesPeer&) = delete;
  RawBytesPeer& operator=(const RawBytesPeer&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  void accept_loop();

  const std::string greeting_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<int> clients_;  // guarded by mutex_
  std::thread acceptor_;
};

}  // namespace quillmere::testing
