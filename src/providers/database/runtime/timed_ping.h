#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "domain/database/provider_handle.h"

namespace quillmere {

struct PingResult {
  enum class Kind { Alive, Busy, False, Failed, TimedOut };
  Kind kind = Kind::Alive;
  std::string message;  // the failure text for False, Failed and TimedOut

  bool alive() const { return kind == Kind::Alive; }
};

// A ping running on a thread of its own, which holds the provider lock for it. Waiting for the
// result may give up; the ping then still finishes and releases the lock by itself.
class PendingPing {
 public:
  virtual ~PendingPing() = default;
  // Waits as long as taking the lock takes, then until `limit` after the ping call began (so a
  // caller that comes late to wait gives it no more than the limit). Call once.
  virtual PingResult wait(std::chrono::milliseconds limit) = 0;
  // Whether the ping has returned (or found the provider busy) by now.
  virtual bool finished() const = 0;
};

// "Ping timeout (10s)" for the limit given.
std::string ping_timeout_message(std::chrono::milliseconds limit);

enum class PingLockWait { Wait, SkipWhenBusy };

// Starts `DatabaseProvider::ping` under the provider lock. With SkipWhenBusy a provider whose lock
// is held (a long statement) is not pinged and the result is Busy.
std::unique_ptr<PendingPing> start_ping(ProviderHandle handle, PingLockWait lock_wait);

// start_ping then wait.
PingResult ping_with_limit(ProviderHandle handle, std::chrono::milliseconds limit, PingLockWait lock_wait);

}  // namespace quillmere
