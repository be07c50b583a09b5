#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "domain/database/query_result.h"

namespace quillmere {

// The chunks between a stream's provider side and its forwarding side: one writer, one reader,
// bounded, so a reader that falls behind holds the provider back instead of letting unsent
// chunks fill memory. Thread-safe.
class ChunkQueue {
 public:
  explicit ChunkQueue(std::size_t capacity) : capacity_(capacity) {}

  // Waits while the queue is full; false (the chunk dropped) once the reader has gone.
  bool push(QueryResult chunk);
  // The next chunk; none once the writer has closed and everything was taken, or the reader
  // has gone.
  std::optional<QueryResult> pop();
  // Whether pop() answered none because the writer had closed and every chunk was taken: the
  // reader got the whole stream.
  bool reader_saw_end();
  void close_writer();
  // The reader stops taking chunks: waiting writers and readers return at once.
  void close_reader();

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<QueryResult> chunks_;  // guarded by mutex_, as are the two flags
  bool writer_closed_ = false;
  bool reader_closed_ = false;
  bool reader_saw_end_ = false;
};

}  // namespace quillmere
