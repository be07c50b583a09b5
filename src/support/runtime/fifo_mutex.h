#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace quillmere {

// A mutex that serves its waiters in arrival order, for locks held across a slow exchange that
// every later caller wants the result of (none can overtake and repeat it). Meets Lockable, so
// std::unique_lock works with it.
class FifoMutex {
 public:
  void lock() {
    std::unique_lock<std::mutex> guard(mutex_);
    const std::uint64_t ticket = next_++;
    turn_.wait(guard, [&] { return serving_ == ticket; });
  }
  void unlock() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      ++serving_;
    }
    turn_.notify_all();
  }

 private:
  std::mutex mutex_;  // guards the two counters
  std::condition_variable turn_;
  std::uint64_t next_ = 0;
  std::uint64_t serving_ = 0;
};

}  // namespace quillmere
