#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <optional>
#include <thread>

#include "providers/database/mysql/my_exchange_internal.h"

namespace quillmere {
namespace {

using Clock = std::chrono::steady_clock;

// How often the watchdog looks at the watched sockets: small beside any reply deadline, large
// enough to cost nothing.
constexpr std::chrono::milliseconds kTick{50};

// What the socket says about the server's side of the exchange.
struct SocketSample {
  bool unread = false;         // bytes wait in the receive queue: the reader is behind, not the server
  std::uint64_t received = 0;  // bytes the server has sent on this socket so far
};

std::size_t unread_on(int socket) {
  int queued = 0;
  return ioctl(socket, FIONREAD, &queued) == 0 && queued > 0 ? static_cast<std::size_t>(queued) : 0;
}

SocketSample sample_socket(int socket) {
  SocketSample sample;
  sample.unread = unread_on(socket) > 0;
  tcp_info info{};
  socklen_t length = sizeof info;
  if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
      length >= offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) {
    sample.received = info.tcpi_bytes_received;
  }
  return sample;
}

// One thread for the whole process: it only samples sockets and shuts stalled ones down, so it
// never waits on a server itself.
class StallWatchdog {
 public:
  static StallWatchdog& instance() {
    static StallWatchdog watchdog;
    return watchdog;
  }

  std::uint64_t add(std::shared_ptr<MyExchange> exchange, std::chrono::milliseconds deadline,
                    MyWaitBound bound) {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    const std::uint64_t ticket = ++next_ticket_;
    const Clock::time_point now = Clock::now();
    const std::uint64_t received = sample_socket(exchange->socket()).received;
    const std::uint64_t rows = exchange->rows();
    watched_.emplace(ticket, Watched{std::move(exchange), deadline, bound, now, received, rows});
    return ticket;
  }

  void remove(std::uint64_t ticket) {
    std::lock_guard lock(mutex_);
    watched_.erase(ticket);
  }

  ~StallWatchdog() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  struct Watched {
    std::shared_ptr<MyExchange> exchange;
    std::chrono::milliseconds deadline;
    MyWaitBound bound;
    Clock::time_point last_progress;  // the latest sign of life: a byte, a row, a busy consumer
    std::uint64_t received;           // the socket's byte count at the last look
    std::uint64_t rows;               // the exchange's row count at the last look
    bool reply_started = false;
  };

  StallWatchdog() = default;

  void run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      wake_.wait_for(lock, kTick);
      const Clock::time_point now = Clock::now();
      for (auto& [ticket, watched] : watched_) check(watched, now);
    }
  }

  static void check(Watched& watched, Clock::time_point now) {
    MyExchange& exchange = *watched.exchange;
    const SocketSample sample = sample_socket(exchange.socket());
    if (sample.received != watched.received) watched.reply_started = true;
    const std::uint64_t rows = exchange.rows();
    if (sample.received != watched.received || sample.unread || exchange.is_consumer_busy() ||
        rows != watched.rows) {
      watched.last_progress = now;
    }
    watched.received = sample.received;
    watched.rows = rows;
    if (watched.bound == MyWaitBound::AfterFirstByte && !watched.reply_started) return;
    if (now - watched.last_progress >= watched.deadline) exchange.cut(MyCutReason::Deadline);
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::uint64_t, Watched> watched_;  // guarded by mutex_
  std::uint64_t next_ticket_ = 0;             // guarded by mutex_
  bool stopping_ = false;                     // guarded by mutex_
  std::thread thread_;
};

}  // namespace

std::size_t MyExchange::unread_bytes() const { return unread_on(socket_); }

void MyExchange::open() {
  std::lock_guard lock(mutex_);
  open_ = !ended_;
}

void MyExchange::close() {
  std::lock_guard lock(mutex_);
  open_ = false;
}

void MyExchange::end_all() {
  std::lock_guard lock(mutex_);
  open_ = false;
  ended_ = true;
}

bool MyExchange::cut(MyCutReason reason) {
  std::lock_guard lock(mutex_);
  if (!open_) return false;
  MyCutReason none = MyCutReason::None;
  reason_.compare_exchange_strong(none, reason, std::memory_order_acq_rel);
  open_ = false;
  return ::shutdown(socket_, SHUT_RDWR) == 0;
}

MyReplyWatch::MyReplyWatch(std::shared_ptr<MyExchange> exchange, std::chrono::milliseconds deadline,
                           MyWaitBound bound)
    : exchange_(std::move(exchange)) {
  exchange_->open();
  ticket_ = StallWatchdog::instance().add(exchange_, deadline, bound);
}

MyReplyWatch::~MyReplyWatch() {
  StallWatchdog::instance().remove(ticket_);
  exchange_->close();
}

}  // namespace quillmere
