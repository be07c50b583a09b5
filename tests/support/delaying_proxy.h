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
  // Stalled now, by set_stalled or by the text stall_when_sent waits for.
  bool stalled() const { return stalled_; }
  // Stalls (as set_stalled(true)) once the client sends bytes containing `text`, before they are
  // relayed: a server that stops answering at one chosen request of a plain-text protocol. The
  // text must arrive within one read; an empty text stalls on nothing.
  void stall_when_sent(std::string text);
  // Ends every relayed link at once (both ends shut down, as a link the network lost); new
  // connections are relayed as before.
  void cut_links();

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
  std::mutex mutex_;  // guards sockets_, relays_ and stall_text_
  std::string stall_text_;
  std::vector<int> sockets_;
  std::vector<std::thread> relays_;
  std::thread acceptor_;
};

}  // namespace quillmere::testing
