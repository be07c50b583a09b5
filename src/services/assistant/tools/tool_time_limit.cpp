#include "services/assistant/tools/tool_time_limit.h"

#include <condition_variable>
#include <exception>
#include <mutex>

#include "domain/database/query_canceller.h"

namespace quillmere {
namespace {

using Clock = std::chrono::steady_clock;

// How long a statement may take to come back once asked to stop (or once the server's own limit
// has passed) before its connection is broken: a server that is there answers far sooner.
constexpr std::chrono::milliseconds kStopGrace{500};
constexpr std::chrono::milliseconds kServerLimitGrace{1000};

}  // namespace

// Shared with the turn cancel's callback, which may run after the watch has gone.
struct ToolTimeLimitWatch::Finish {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  bool cancelled = false;

  void wake(bool ToolTimeLimitWatch::Finish::*flag) {
    {
      std::lock_guard lock(mutex);
      this->*flag = true;
    }
    changed.notify_all();
  }
};

ToolTimeLimitWatch::ToolTimeLimitWatch(std::shared_ptr<QueryCanceller> canceller, QueryId query_id,
                                       std::optional<std::chrono::milliseconds> limit,
                                       bool server_stops_at_limit, CancelToken turn_cancel)
    : finish_(std::make_shared<Finish>()), expired_(std::make_shared<std::atomic<bool>>(false)) {
  std::optional<Clock::time_point> stop_at;
  if (limit)
    stop_at = Clock::now() + *limit + (server_stops_at_limit ? kServerLimitGrace : Clock::duration{});
  turn_cancel.on_fire([finish = finish_] { finish->wake(&Finish::cancelled); });
  thread_ = std::thread([finish = finish_, expired = expired_, canceller = std::move(canceller),
                         query_id = std::move(query_id), stop_at, server_stops_at_limit] {
    std::unique_lock lock(finish->mutex);
    const auto over = [&] { return finish->done || finish->cancelled; };
    if (stop_at) {
      if (finish->changed.wait_until(lock, *stop_at, over) && finish->done) return;
    } else {
      finish->changed.wait(lock, over);
      if (finish->done) return;
    }
    if (!finish->cancelled) {
      *expired = true;
      if (!server_stops_at_limit) {
        lock.unlock();
        try {
          canceller->cancel(query_id);
        } catch (const std::exception&) {
          // Breaking the connection below still ends it.
        }
        lock.lock();
      }
    }
    // The turn's cancel went to the server through the query tracker; either way, a statement
    // that has not come back by now is not going to.
    if (finish->changed.wait_for(lock, kStopGrace, [&] { return finish->done; })) return;
    lock.unlock();
    canceller->abort(query_id);
  });
}

ToolTimeLimitWatch::~ToolTimeLimitWatch() {
  finish_->wake(&Finish::done);
  thread_.join();
}

}  // namespace quillmere
