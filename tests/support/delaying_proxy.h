#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillmere::testing {

// A TCP proxy on 127.0.0.1 that holds each accepted connection for `delay` before it connects to
// the target and relays bytes both ways: a server that answers late. While stalled it relays
// nothing and holds new connections, with every socket left open: a server that stopped
// answering. Stops (closing every socket and joining its threads) when destroyed.
class DelayingProxy {
 public:
  DelayingProxy(std::string target_host, std::uint16_t target_port, std::chrono::milliseconds delay);
  ~DelayingProxy();
  DelayingProxy(const DelayingProxy&) = delete;
  DelayingProxy& operator=(const DelayingProxy&) = delete;

  std::uint16_t port() const { return port_; }
  void set_stalled(bool stalled) { stalled_ = stalled; }

 private:
  void accept_loop();
  void relay(int client);

  std::string target_host_;
  std::uint16_t target_port_;
  std::chrono::milliseconds delay_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> stalled_{false};
  std::mutex mutex_;  // guards sockets_ and relays_
  std::vector<int> sockets_;
  std::vector<std::thread> relays_;
  std::thread acceptor_;
};

}  // namespace quillmere::testing
