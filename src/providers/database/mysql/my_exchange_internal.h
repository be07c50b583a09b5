#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace quillmere {

// Why an exchange on a server connection was cut short from outside.
enum class MyCutReason : std::uint8_t {
  None,
  Deadline,  // the server sent nothing for the reply deadline
  Cancel,    // a cancel could not reach the server, so the statement's own socket was shut
};

// The exchanges of one server connection with its server, as others see them: the stall
// watchdog and a cancel shut its socket down to end a wait that would not end otherwise (the
// blocked read then fails and the connection is dropped). The socket is shut only while an
// exchange is open, under the mutex: the connection closes its socket only after end_all(), so
// a cut never reaches a socket number the system has handed to someone else.
//
// Thread use: the connection's thread opens and closes exchanges and marks row progress; any
// thread may cut.
class MyExchange {
 public:
  explicit MyExchange(int socket) : socket_(socket) {}

  void open();
  void close();
  // No exchange opens after this; called before the socket is closed.
  void end_all();
  // Shuts the socket down both ways while an exchange is open; answers whether it did.
  bool cut(MyCutReason reason);
  MyCutReason cut_reason() const { return reason_.load(std::memory_order_acquire); }
  int socket() const { return socket_; }
  // Bytes the server has sent that wait in the receive queue, unread.
  std::size_t unread_bytes() const;

  // Progress the watchdog cannot see on the socket: rows taken, and a consumer still busy with
  // the last one (a slow consumer is not a stalled server).
  void row_taken() { rows_.fetch_add(1, std::memory_order_relaxed); }
  void consumer_busy(bool busy) { consumer_busy_.store(busy, std::memory_order_relaxed); }
  std::uint64_t rows() const { return rows_.load(std::memory_order_relaxed); }
  bool is_consumer_busy() const { return consumer_busy_.load(std::memory_order_relaxed); }

 private:
  const int socket_;
  std::mutex mutex_;
  bool open_ = false;   // guarded by mutex_
  bool ended_ = false;  // guarded by mutex_
  std::atomic<MyCutReason> reason_{MyCutReason::None};
  std::atomic<std::uint64_t> rows_{0};
  std::atomic<bool> consumer_busy_{false};
};

// Which waits of an exchange the reply deadline bounds.
enum class MyWaitBound : std::uint8_t {
  // Every wait: the core's own statements (catalogue reads, resets, pings, KILL).
  EveryWait,
  // Only once the reply has started: a user's statement may think as long as it needs before its
  // first byte (a cancel ends it), but a reply that starts and then stalls is cut.
  AfterFirstByte,
};

// Registers an open exchange with the process's stall watchdog for its lifetime: when the
// server sends nothing for `deadline` (and the exchange's `bound` covers that wait), the
// watchdog cuts the exchange with MyCutReason::Deadline. Opens and closes the exchange itself.
class MyReplyWatch {
 public:
  MyReplyWatch(std::shared_ptr<MyExchange> exchange, std::chrono::milliseconds deadline, MyWaitBound bound);
  MyReplyWatch(const MyReplyWatch&) = delete;
  MyReplyWatch& operator=(const MyReplyWatch&) = delete;
  ~MyReplyWatch();

 private:
  std::shared_ptr<MyExchange> exchange_;
  std::uint64_t ticket_ = 0;
};

}  // namespace quillmere
