/*
 * Hands chunks from writer to reader in arrival order, with one mutex and one condition variable
 * serving both sides.
 */
#include "services/database/execute/chunk_queue.h"

#include <nlohmann/json.hpp>

namespace quillmere {

bool ChunkQueue::push(QueryResult chunk) {
  std::unique_lock lock(mutex_);
  // With capacity 2 and two chunks queued, this waits until pop() takes one or close_reader() ends
  // the wait.
  changed_.wait(lock, [&] { return reader_closed_ || chunks_.size() < capacity_; });
  if (reader_closed_) return false;
  chunks_.push_back(std::move(chunk));
  changed_.notify_all();
  return true;
}

std::optional<QueryResult> ChunkQueue::pop() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return reader_closed_ || writer_closed_ || !chunks_.empty(); });
  if (reader_closed_) return std::nullopt;
  // Tested before writer_closed_ matters, so chunks queued before the writer closed are still
  // handed out.
  if (chunks_.empty()) {
    reader_saw_end_ = true;
    return std::nullopt;
  }
  QueryResult chunk = std::move(chunks_.front());
  chunks_.pop_front();
  changed_.notify_all();
  return chunk;
}

bool ChunkQueue::reader_saw_end() {
  std::lock_guard lock(mutex_);
  return reader_saw_end_;
}

void ChunkQueue::close_writer() {
  std::lock_guard lock(mutex_);
  writer_closed_ = true;
  changed_.notify_all();
}

void ChunkQueue::close_reader() {
  std::lock_guard lock(mutex_);
  reader_closed_ = true;
  chunks_.clear();
  changed_.notify_all();
}

}  // namespace quillmere
