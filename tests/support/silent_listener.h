#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace quillmere::testing {

// A host that accepts TCP connections on 127.0.0.1 and never sends a byte: it stands in for an
// SSH (or any) server that hangs before its greeting. Accepted connections stay open, unread,
// until the listener goes; the thread that accepts them stops and is joined then.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  std::uint16_t port() const { return port_; }
  // Connections accepted so far.
  std::size_t accepted() const { return accepted_; }

 private:
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<std::size_t> accepted_{0};
  std::thread thread_;
};

}  // namespace quillmere::testing
