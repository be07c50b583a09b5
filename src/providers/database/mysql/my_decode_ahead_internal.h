#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "providers/database/mysql/my_raw_rows_internal.h"

namespace quillmere {

// Decodes a long result's rows on a thread of its own once the reading thread, decoding them
// itself, falls behind the server, so a read costs about as long as the server takes to send it.
// While the reader keeps up, a second thread would only add its hand-overs: the server's rows
// wait in the socket's buffer while the reader decodes. Blocks of raw rows are decoded in the
// order they are handed over, into one ResultRows, which only the decoding thread touches once
// it has started, until finish() returns (or the object is gone).
//
// Thread use: one reading thread calls everything; failed() is cheap enough for every row.
class MyDecodeAhead {
 public:
  using RowEnded = std::function<void(ResultRows&, std::uint64_t)>;

  // `decoder`, `rows` and `row_ended` (called after each row, as in MyRawRows::decode_into) must
  // outlive this object. `reader_behind` is asked at each full block until the thread starts.
  MyDecodeAhead(const MyRowDecoder& decoder, ResultRows& rows, RowEnded row_ended, unsigned columns,
                std::function<bool()> reader_behind);
  MyDecodeAhead(const MyDecodeAhead&) = delete;
  MyDecodeAhead& operator=(const MyDecodeAhead&) = delete;
  // Stops the decoding (blocks not yet begun are dropped) and waits for the thread: `rows` then
  // hold part of the result.
  ~MyDecodeAhead();

  // Decodes the reader's full `block` at once while the reader keeps up (what that throws stops
  // the read); else takes it for the thread and leaves an empty one in its place, waiting while a
  // few blocks are already waiting. After a decoding failure it takes nothing.
  void hand_over(MyRawRows& block);
  // Whether decoding has failed (a cap, a row too long): reading may stop, finish() throws.
  bool failed() const { return failed_.load(std::memory_order_acquire); }
  // Decodes `last` after every block handed over and waits for all of it; throws what stopped
  // the decoding.
  void finish(MyRawRows& last);

 private:
  // Blocks waiting at once: enough that neither thread waits on the other's short stalls.
  static constexpr std::size_t kWaitingBlocks = 3;

  void run();
  void decode(const MyRawRows& block) const { block.decode_into(decoder_, rows_, row_ended_); }

  const MyRowDecoder& decoder_;
  ResultRows& rows_;
  RowEnded row_ended_;
  unsigned columns_;
  std::function<bool()> reader_behind_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<MyRawRows> waiting_;  // guarded by mutex_
  std::vector<MyRawRows> spare_;   // decoded blocks kept for their room; guarded by mutex_
  bool closed_ = false;            // no more blocks come; guarded by mutex_
  bool stopping_ = false;          // guarded by mutex_
  std::exception_ptr failure_;     // guarded by mutex_
  std::atomic<bool> failed_{false};
  // The system refused the thread: every block is decoded on the reading thread as it comes.
  bool on_reader_ = false;
  std::thread thread_;
};

}  // namespace quillmere
