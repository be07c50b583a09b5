#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace quillmere {

// A one-way signal fired by one task and watched by others. Copies share one state; two tokens
// are equal when they share it. Thread-safe.
class CancelToken {
 public:
  CancelToken();

  // Fires the token (again is harmless) and runs the callbacks registered so far.
  void fire() const;
  bool fired() const;
  // Blocks until the token is fired, or at most `limit`; answers whether it was fired.
  bool wait_for(std::chrono::milliseconds limit) const;
  void wait() const;
  // Runs `callback` once when the token fires, or at once when it already has. Lets a caller
  // wake its own wait (a condition variable of its own) on the first of several events.
  void on_fire(std::function<void()> callback) const;

  bool operator==(const CancelToken& other) const { return state_ == other.state_; }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quillmere
