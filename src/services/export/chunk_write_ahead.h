#pragma once

#include <exception>
#include <functional>
#include <thread>

#include "domain/database/query_result.h"
#include "services/database/execute/chunk_queue.h"

namespace quillmere {

// Writes an export's chunks on a thread of its own while the stream reads the next ones, so that
// the provider's reading (decoding the cells) and the file's writing overlap instead of taking
// turns. Chunks are written in the order handed over; at most kWaiting wait beside the one being
// written, so the memory held stays a few chunks at any row count. When the system refuses a
// thread, each chunk is written on the caller's thread as it comes. One caller hands chunks over;
// the writer's captures must outlive the object.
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
  // write, after which nothing more is written.
  void hand_over(QueryResult chunk);
  // Waits until every chunk handed over is written; rethrows the first failure of a write.
  void finish();

 private:
  void run();

  const Write write_;
  ChunkQueue queue_{kWaiting};
  // Set by the thread before it closes the queue's reading side; read once it has ended, or after
  // the queue refused a chunk for it.
  std::exception_ptr failure_;
  bool on_caller_ = false;  // no thread could be started
  std::thread thread_;
};

}  // namespace quillmere
