#pragma once

#include <atomic>
#include <functional>

#include "host/message.h"

namespace quillmere::host {

// Answers one invocation exactly once: the first answer is delivered, later ones are dropped.
// Safe to call from any thread.
class Resolver {
 public:
  using Answer = std::function<void(bool ok, const Message& value)>;

  explicit Resolver(Answer answer) : answer_(std::move(answer)) {}

  // Both return false when the invocation was answered already.
  bool resolve(const Message& value) { return deliver(true, value); }
  bool reject(const Message& value) { return deliver(false, value); }

 private:
  bool deliver(bool ok, const Message& value) {
    if (answered_.exchange(true)) return false;
    answer_(ok, value);
    return true;
  }

  std::atomic<bool> answered_{false};
  Answer answer_;
};

}  // namespace quillmere::host
