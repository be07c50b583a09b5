/*
 * Turns blocks of raw rows into result rows, on the calling thread at first and on a worker once
 * the reader falls behind. A short queue under the mutex carries full blocks to the worker, and
 * emptied ones come back through a spare list. Either finish() or the destructor joins the worker.
 */
#include <system_error>
#include <utility>

#include "providers/database/mysql/my_decode_ahead_internal.h"

namespace quillmere {

MyDecodeAhead::MyDecodeAhead(const MyRowDecoder& decoder, ResultRows& rows, RowEnded row_ended,
                             unsigned columns, std::function<bool()> reader_behind)
    : decoder_(decoder),
      rows_(rows),
      row_ended_(std::move(row_ended)),
      columns_(columns),
      reader_behind_(std::move(reader_behind)) {}

MyDecodeAhead::~MyDecodeAhead() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void MyDecodeAhead::hand_over(MyRawRows& block) {
  if (failed()) return block.clear();
  if (!thread_.joinable() && !on_reader_ && !reader_behind_()) {
    decode(block);
    return block.clear();
  }
  if (!thread_.joinable() && !on_reader_) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // Remembered, so later blocks neither ask reader_behind_ nor try to start a thread again;
      // this block is decoded just below.
      on_reader_ = true;
    }
  }
  if (on_reader_) {
    decode(block);
    return block.clear();
  }
  std::unique_lock lock(mutex_);
  // A failure must end the wait too: the worker has then returned and would never take a block off
  // a full queue.
  changed_.wait(lock, [&] { return waiting_.size() < kWaitingBlocks || failure_; });
  if (failure_) return block.clear();
  waiting_.push_back(std::move(block));
  if (spare_.empty()) {
    block = MyRawRows(columns_);
  } else {
    block = std::move(spare_.back());
    spare_.pop_back();
  }
  lock.unlock();
  changed_.notify_all();
}

void MyDecodeAhead::finish(MyRawRows& last) {
  // Without a worker, a decoding exception reaches the caller directly instead of through
  // failure_.
  if (!thread_.joinable()) {
    decode(last);
    return last.clear();
  }
  {
    std::lock_guard lock(mutex_);
    if (!last.empty()) waiting_.push_back(std::move(last));
    closed_ = true;
  }
  changed_.notify_all();
  thread_.join();
  last = MyRawRows(columns_);
  // The thread has ended: nothing else reads failure_ now.
  if (failure_) std::rethrow_exception(failure_);
}

void MyDecodeAhead::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || closed_ || !waiting_.empty(); });
    // Closed and every block decoded, or stopped.
    if (stopping_ || waiting_.empty()) return;
    MyRawRows block = std::move(waiting_.front());
    waiting_.pop_front();
    // Decoding runs unlocked so the reader can queue meanwhile: up to three blocks wait while a
    // fourth is decoded.
    lock.unlock();
    try {
      decode(block);
    } catch (...) {
      lock.lock();
      failure_ = std::current_exception();
      failed_.store(true, std::memory_order_release);
      lock.unlock();
      changed_.notify_all();
      return;
    }
    block.clear();
    lock.lock();
    spare_.push_back(std::move(block));
    changed_.notify_all();
  }
}

}  // namespace quillmere
