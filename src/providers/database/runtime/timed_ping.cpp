/*
 * Runs a provider's ping on a detached thread, so a caller can stop waiting for it while the ping
 * itself carries on. The thread and the waiting object share one mutex-guarded state, which moves
 * from waiting for the provider lock, to pinging, to holding a result. The time limit starts only
 * when the lock has been taken, so time spent queueing behind another user of the provider is not
 * charged to the ping.
 */
#include "providers/database/runtime/timed_ping.h"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "support/error/app_error.h"
#include "support/error/app_error_format.h"
#include "support/runtime/detached_threads.h"
#include "support/runtime/signal_stack.h"

namespace quillmere {

namespace {

constexpr char kPingFailed[] = "Ping failed: {}";

struct PingState {
  std::mutex mutex;  // guards everything below
  std::condition_variable changed;
  bool locked = false;                              // the lock was taken, or found busy
  std::chrono::steady_clock::time_point locked_at;  // when the ping call began
  std::optional<PingResult> result;

  void finish(PingResult value) {
    {
      std::lock_guard lock(mutex);
      // When the lock was found busy nothing has set `locked` yet; setting it here releases a
      // waiter from its first, unlimited wait.
      if (!locked) locked_at = std::chrono::steady_clock::now();
      locked = true;
      result = std::move(value);
    }
    changed.notify_all();
  }
};

// Needs the provider lock held by the caller. Exceptions become a Failed result, so the waiter
// gets their text rather than running into the limit.
PingResult ping_locked(DatabaseProvider& provider) {
  try {
    if (provider.ping()) return {};
    return {PingResult::Kind::False, "Ping returned false"};
  } catch (const AppError& error) {
    return {PingResult::Kind::Failed, fmt::format(kPingFailed, app_error_fmt(error))};
  } catch (const std::exception& error) {
    return {PingResult::Kind::Failed, fmt::format(kPingFailed, error.what())};
  }
}

class ThreadPing : public PendingPing {
 public:
  ThreadPing(ProviderHandle handle, PingLockWait lock_wait) : state_(std::make_shared<PingState>()) {
    // The thread captures the shared state and the handle, never `this`, so the ThreadPing may be
    // destroyed while the ping is still running.
    start_detached_thread([state = state_, handle = std::move(handle), lock_wait] {
      use_alternate_signal_stack();
      // The provider lock is let go before the result is published, so that whoever acts on the
      // result finds the provider free.
      PingResult result;
      {
        // Stays empty only when try_lock finds the provider in use, which leads to the Busy result
        // below.
        std::optional<ProviderLock> provider;
        if (lock_wait == PingLockWait::SkipWhenBusy) {
          provider = handle->try_lock();
        } else {
          provider.emplace(handle->lock());
        }
        if (provider) {
          {
            std::lock_guard lock(state->mutex);
            state->locked = true;
            state->locked_at = std::chrono::steady_clock::now();
          }
          state->changed.notify_all();
          result = ping_locked(**provider);
        } else {
          result = {PingResult::Kind::Busy, ""};
        }
      }
      state->finish(std::move(result));
    });
  }

  // Waits in two steps: without limit for the lock phase to end, then for the result. With a 5 s
  // limit and the lock taken at second 3, a call made at second 6 gives up at second 8. A result
  // already present is returned even past the limit, and it is copied, so waiting again is
  // possible.
  PingResult wait(std::chrono::milliseconds limit) override {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->locked; });
    // The limit counts from the ping's own start, however late the caller comes to wait.
    if (state_->changed.wait_until(lock, state_->locked_at + limit,
                                   [&] { return state_->result.has_value(); })) {
      return *state_->result;
    }
    return {PingResult::Kind::TimedOut, ping_timeout_message(limit)};
  }

  // Also true for a Busy result, and can turn true after `wait` has answered TimedOut.
  bool finished() const override {
    std::lock_guard lock(state_->mutex);
    return state_->result.has_value();
  }

 private:
  std::shared_ptr<PingState> state_;
};

}  // namespace

std::string ping_timeout_message(std::chrono::milliseconds limit) {
  // Whole seconds are shown as such: 5000 ms gives "5s", while 1500 ms gives "1500ms".
  if (limit.count() % 1000 == 0) return fmt::format("Ping timeout ({}s)", limit.count() / 1000);
  return fmt::format("Ping timeout ({}ms)", limit.count());
}

std::unique_ptr<PendingPing> start_ping(ProviderHandle handle, PingLockWait lock_wait) {
  return std::make_unique<ThreadPing>(std::move(handle), lock_wait);
}

// After a timeout the thread keeps the provider locked until its ping returns, so a following
// SkipWhenBusy ping can report Busy.
PingResult ping_with_limit(ProviderHandle handle, std::chrono::milliseconds limit, PingLockWait lock_wait) {
  return start_ping(std::move(handle), lock_wait)->wait(limit);
}

}  // namespace quillmere
