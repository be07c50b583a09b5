#include "services/export/chunk_write_ahead.h"

#include <system_error>
#include <utility>

#include "support/runtime/signal_stack.h"

namespace quillmere {

ChunkWriteAhead::ChunkWriteAhead(Write write) : write_(std::move(write)) {}

ChunkWriteAhead::~ChunkWriteAhead() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    waiting_.clear();
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ChunkWriteAhead::throw_failure() const {
  if (failure_) std::rethrow_exception(failure_);
}

void ChunkWriteAhead::hand_over(QueryResult chunk) {
  if (!thread_.joinable() && !on_caller_) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      on_caller_ = true;
    }
  }
  if (on_caller_) return write_(chunk);
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return waiting_.size() < kWaiting || failure_; });
  throw_failure();
  waiting_.push_back(std::move(chunk));
  lock.unlock();
  changed_.notify_all();
}

void ChunkWriteAhead::finish() {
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

void ChunkWriteAhead::run() {
  use_alternate_signal_stack();
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || closed_ || !waiting_.empty(); });
    // Stopped, or closed with every chunk written.
    if (stopping_ || waiting_.empty()) return;
    QueryResult chunk = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    // A waiting chunk's place is free: the stream may read on.
    changed_.notify_all();
    try {
      write_(chunk);
    } catch (...) {
      lock.lock();
      failure_ = std::current_exception();
      waiting_.clear();
      changed_.notify_all();
      return;
    }
    // The chunk's rows are freed off the lock.
    chunk = QueryResult();
    lock.lock();
  }
}

}  // namespace quillmere
