#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace quillmere {

// A first-in-first-out queue between threads. `capacity` 0 is unbounded (send never blocks);
// otherwise send waits while the queue is full. Either side may end it: the producer with
// finish (receive then drains what is queued and answers none), the consumer with close (sends
// then fail at once and what is queued is dropped).
template <typename T>
class OracleChannel {
 public:
  explicit OracleChannel(std::size_t capacity = 0) : capacity_(capacity) {}

  // False when the consumer has closed the channel; the value is then dropped.
  bool send(T value) {
    std::unique_lock lock(mutex_);
    if (capacity_ > 0) changed_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
    if (closed_) return false;
    items_.push_back(std::move(value));
    changed_.notify_all();
    return true;
  }

  // The next value, or none once the producer has finished and nothing is left (or the consumer
  // has closed).
  std::optional<T> receive() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_ || finished_ || !items_.empty(); });
    if (closed_ || items_.empty()) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    changed_.notify_all();
    return value;
  }

  // As receive, waiting at most `limit`; `timed_out` is set when the wait ran out with nothing.
  std::optional<T> receive_for(std::chrono::milliseconds limit, bool& timed_out) {
    std::unique_lock lock(mutex_);
    timed_out = !changed_.wait_for(lock, limit, [&] { return closed_ || finished_ || !items_.empty(); });
    if (timed_out || closed_ || items_.empty()) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    changed_.notify_all();
    return value;
  }

  void finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    changed_.notify_all();
  }

  void close() {
    std::deque<T> dropped;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      dropped.swap(items_);
      changed_.notify_all();
    }
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<T> items_;
  bool finished_ = false;
  bool closed_ = false;
};

}  // namespace quillmere
