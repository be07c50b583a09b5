#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "domain/database/query_result.h"

namespace quillmere {

// Writes an export's chunks on a thread of its own while the stream reads the next ones, so the
// file's writing and the provider's reading (its decoding of the cells) overlap instead of taking
// turns. Chunks are written in the order handed over. At most kWaiting chunks wait beside the one
// being written, so the memory held stays a few chunks at any row count. When the system refuses a
// thread, each chunk is written on the caller's thread as it comes. One caller hands chunks over.
class ChunkWriteAhead {
 public:
  using Write = std::function<void(QueryResult& chunk)>;
  static constexpr std::size_t kWaiting = 2;

  explicit ChunkWriteAhead(Write write);
  ChunkWriteAhead(const ChunkWriteAhead&) = delete;
  ChunkWriteAhead& operator=(const ChunkWriteAhead&) = delete;
  // Left unfinished (the stream failed): the chunks still waiting are dropped and the thread
  // joined once the chunk it is writing is done.
  ~ChunkWriteAhead();

  // Hands the next chunk over; waits while kWaiting chunks wait. Rethrows the first failure of a
  // write (then nothing more is written).
  void hand_over(QueryResult chunk);
  // Waits until every chunk handed over is written; rethrows the first failure of a write.
  void finish();

 private:
  void run();
  // Throws the failure a write left, if any; under `mutex_` or with no thread running.
  void throw_failure() const;

  const Write write_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<QueryResult> waiting_;  // guarded by mutex_
  bool closed_ = false;              // no chunk comes any more; guarded by mutex_
  bool stopping_ = false;            // drop what waits; guarded by mutex_
  std::exception_ptr failure_;       // guarded by mutex_
  bool on_caller_ = false;           // no thread could be started
  std::thread thread_;
};

}  // namespace quillmere
