#include "services/database/cancellable_read.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "providers/database/utils/query_tracker.h"
#include "support/error/app_error.h"

namespace quillmere {

namespace {

struct ReadState {
  std::mutex mutex;
  std::condition_variable changed;
  bool finished = false;
  bool cancelled = false;
  Json value;
  std::exception_ptr error;
};

}  // namespace

Json run_cancellable_read(QueryTracker& tracker, const QueryId& query_id, const std::string& connection_id,
                          std::string label, std::function<Json(const CancelToken& cancelled)> read) {
  const CancelToken token =
      tracker_register_query(tracker, std::move(label), query_id, connection_id, std::nullopt);
  auto state = std::make_shared<ReadState>();
  token.on_fire([state] {
    std::lock_guard lock(state->mutex);
    state->cancelled = true;
    state->changed.notify_all();
  });

  std::thread worker([state, token, read = std::move(read)] {
    Json value;
    std::exception_ptr error;
    try {
      value = read(token);
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(state->mutex);
    state->value = std::move(value);
    state->error = error;
    state->finished = true;
    state->changed.notify_all();
  });

  bool cancelled = false;
  {
    std::unique_lock lock(state->mutex);
    state->changed.wait(lock, [&] { return state->finished || state->cancelled; });
    cancelled = !state->finished;
  }
  tracker_unregister_query(tracker, query_id, token);
  if (cancelled) {
    worker.detach();
    throw AppError::from_kind(AppErrorKind::QUERY_002);
  }
  worker.join();
  if (state->error) std::rethrow_exception(state->error);
  return std::move(state->value);
}

}  // namespace quillmere
