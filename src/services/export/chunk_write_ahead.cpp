#include "services/export/chunk_write_ahead.h"

#include <system_error>
#include <utility>

#include "support/runtime/signal_stack.h"

namespace quillmere {

ChunkWriteAhead::ChunkWriteAhead(Write write) : write_(std::move(write)) {}

ChunkWriteAhead::~ChunkWriteAhead() {
  queue_.close_reader();
  if (thread_.joinable()) thread_.join();
}

void ChunkWriteAhead::hand_over(QueryResult chunk) {
  // Joined after a failed write: nothing more is written.
  if (failure_ && !thread_.joinable()) std::rethrow_exception(failure_);
  if (!thread_.joinable() && !on_caller_) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      on_caller_ = true;
    }
  }
  if (on_caller_) return write_(chunk);
  if (queue_.push(std::move(chunk))) return;
  // The reading side closes only when a write failed (or the object goes).
  thread_.join();
  std::rethrow_exception(failure_);
}

void ChunkWriteAhead::finish() {
  if (thread_.joinable()) {
    queue_.close_writer();
    thread_.join();
  }
  if (failure_) std::rethrow_exception(failure_);
}

void ChunkWriteAhead::run() {
  use_alternate_signal_stack();
  try {
    while (std::optional<QueryResult> chunk = queue_.pop()) write_(*chunk);
  } catch (...) {
    failure_ = std::current_exception();
    queue_.close_reader();
  }
}

}  // namespace quillmere
