/*
 * Lets a caller stop waiting for a blocking read the moment its query is cancelled. run_tracked
 * supplies the cancel token, then read_until_cancelled runs the read on a detached thread and
 * waits. Reader, waiter and cancel callback meet only in a shared ReadState.
 */
#include "services/database/cancellable_read.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "services/database/execute/tracked_run.h"
#include "support/error/app_error.h"
#include "support/runtime/detached_threads.h"

namespace quillmere {

namespace {

// Held through shared_ptr by all three sides, because after a cancel the waiter leaves while the
// reader still has to store its result.
struct ReadState {
  std::mutex mutex;
  std::condition_variable changed;
  bool finished = false;
  bool cancelled = false;
  Json value;
  std::exception_ptr error;
};

// The read's value, or QUERY_002 as soon as `cancelled` fires: the read is then left to end on
// its own thread.
Json read_until_cancelled(const CancelToken& cancelled, std::function<Json(const CancelToken&)> read) {
  auto state = std::make_shared<ReadState>();
  cancelled.on_fire([state] {
    std::lock_guard lock(state->mutex);
    state->cancelled = true;
    state->changed.notify_all();
  });

  start_detached_thread([state, token = cancelled, read = std::move(read)]() mutable {
    Json value;
    std::exception_ptr error;
    try {
      value = read(token);
    } catch (...) {
      error = std::current_exception();
    }
    read = nullptr;  // what the read holds is let go before its answer is taken
    std::lock_guard lock(state->mutex);
    state->value = std::move(value);
    state->error = error;
    state->finished = true;
    state->changed.notify_all();
  });

  {
    std::unique_lock lock(state->mutex);
    state->changed.wait(lock, [&] { return state->finished || state->cancelled; });
    // If both flags are set when the waiter wakes, the finished read wins and its result is
    // delivered.
    if (!state->finished) {
      lock.unlock();
      throw AppError::from_kind(AppErrorKind::QUERY_002);
    }
  }
  // No lock is needed here: once finished is set the reader no longer touches value or error, and
  // the cancel callback writes only cancelled.
  if (state->error) std::rethrow_exception(state->error);
  return std::move(state->value);
}

}  // namespace

Json run_cancellable_read(QueryTracker& tracker, const QueryId& query_id, const std::string& connection_id,
                          std::string label, std::function<Json(const CancelToken& cancelled)> read) {
  Json value;
  // The callback moves read out, so it can serve a single call.
  run_tracked(
      tracker, {std::move(label), query_id, connection_id, std::nullopt},
      [&](const CancelToken& cancelled) { value = read_until_cancelled(cancelled, std::move(read)); });
  return value;
}

}  // namespace quillmere
