/*
 * Keeps a flag, its waiters and a callback list in one State shared by a token's copies. The flag
 * is set once and not cleared. fire() wakes the waiters first, then runs the callbacks one after
 * another on its own thread.
 */
#include "providers/database/runtime/cancel_token.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace quillmere {

struct CancelToken::State {
  std::mutex mutex;  // guards everything below
  std::condition_variable changed;
  bool fired = false;
  std::vector<std::function<void()>> callbacks;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::fire() const {
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->fired) return;
    state_->fired = true;
    // Taken in the same locked step that sets `fired`: a concurrent on_fire either is in this list
    // or sees the flag, so its callback is neither lost nor run twice.
    callbacks.swap(state_->callbacks);
  }
  state_->changed.notify_all();
  // Outside the lock: a callback may look at this very token.
  for (auto& callback : callbacks) callback();
}

bool CancelToken::fired() const {
  std::lock_guard lock(state_->mutex);
  return state_->fired;
}

bool CancelToken::wait_for(std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->fired; });
}

void CancelToken::wait() const {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return state_->fired; });
}

void CancelToken::on_fire(std::function<void()> callback) const {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->fired) {
      state_->callbacks.push_back(std::move(callback));
      return;
    }
  }
  callback();
}

}  // namespace quillmere
