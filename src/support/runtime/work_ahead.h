#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "support/runtime/signal_stack.h"

namespace quillmere {

// Does the work on each item handed over on a thread of its own while the caller goes on to
// produce the next, so that producing (a read from a server) and the work on what was produced
// (decoding it, writing it to a file) overlap instead of taking turns. Items are worked in the
// order handed over. At most `waiting` items wait beside the one being worked, so what is held
// stays a few items at any count. When the system refuses a thread, each item is worked on the
// caller's thread as it comes. One caller hands items over; the work's captures must outlive the
// object.
template <class T>
class WorkAhead {
 public:
  using Work = std::function<void(T& item)>;

  explicit WorkAhead(Work work, std::size_t waiting = 2) : work_(std::move(work)), waiting_most_(waiting) {}
  WorkAhead(const WorkAhead&) = delete;
  WorkAhead& operator=(const WorkAhead&) = delete;
  // Left unfinished (the producer failed): the items still waiting are dropped and the thread
  // joined once the item it is working on is done.
  ~WorkAhead() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      waiting_.clear();
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Hands the next item over; waits while `waiting` items wait. Rethrows the first failure of the
  // work (after which nothing more is worked).
  void hand_over(T item) {
    if (!thread_.joinable() && !on_caller_) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error&) {
        on_caller_ = true;
      }
    }
    if (on_caller_) return work_(item);
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_.size() < waiting_most_ || failure_; });
    throw_failure();
    waiting_.push_back(std::move(item));
    lock.unlock();
    changed_.notify_all();
  }

  // Waits until every item handed over is worked; rethrows the first failure of the work.
  void finish() {
    if (thread_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        closed_ = true;
      }
      changed_.notify_all();
      thread_.join();
    }
    // No thread runs now: nothing else reads failure_.
    throw_failure();
  }

 private:
  // Under `mutex_`, or with no thread running.
  void throw_failure() const {
    if (failure_) std::rethrow_exception(failure_);
  }

  void run() {
    use_alternate_signal_stack();
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stopping_ || closed_ || !waiting_.empty(); });
      // Stopped, or closed with every item worked.
      if (stopping_ || waiting_.empty()) return;
      T item = std::move(waiting_.front());
      waiting_.pop_front();
      lock.unlock();
      // A waiting item's place is free: the producer may go on.
      changed_.notify_all();
      try {
        work_(item);
      } catch (...) {
        lock.lock();
        failure_ = std::current_exception();
        waiting_.clear();
        changed_.notify_all();
        return;
      }
      // What the item holds is freed off the lock.
      item = T();
      lock.lock();
    }
  }

  const Work work_;
  const std::size_t waiting_most_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<T> waiting_;       // guarded by mutex_
  bool closed_ = false;         // no item comes any more; guarded by mutex_
  bool stopping_ = false;       // drop what waits; guarded by mutex_
  std::exception_ptr failure_;  // guarded by mutex_
  bool on_caller_ = false;      // no thread could be started
  std::thread thread_;
};

}  // namespace quillmere
