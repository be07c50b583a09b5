#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "providers/database/oracle/driver.h"

namespace quillmere {

// What other threads may do to one worker thread's session, whatever call it is in (a statement,
// a ping, a commit, a probe): break that call, or close the worker, after which it starts no
// further call. Shared by the worker's handle, the statement registry and the thread itself.
// Every operation is short and never waits for the call it breaks; none throws.
class OracleWorkerControl {
 public:
  // Worker thread: the session the breaks reach, once it is open.
  void attach(const std::shared_ptr<OracleSession>& session);
  // Worker thread: around each request it serves. begin_call answers false once the worker is
  // closing: the request must not run.
  bool begin_call();
  void end_call();

  // Breaks the request the worker is serving, if any. A break that lands between two of its round
  // trips stays pending and fails the next one, so the request stops either way.
  void break_call();
  // Marks the worker closing, then breaks the request it is serving; a later close does nothing.
  void close();
  bool closing() const { return closing_.load(); }

  // How long a requester still waits for its reply, and the closing caller for the thread, once
  // the worker is closing: a call that no break reaches (a stalled link) is left to end on its own.
  std::atomic<std::chrono::milliseconds> close_bound{std::chrono::seconds(5)};

 private:
  std::mutex mutex_;
  std::weak_ptr<OracleSession> session_;  // guarded by mutex_
  bool in_call_ = false;                  // guarded by mutex_
  std::atomic<bool> closing_{false};
};

// A requester's wait for its worker, in slices: once the worker is closing, it gives up after the
// worker's close bound (its call may be stuck where no break reaches).
class OracleCloseWait {
 public:
  // How long one slice of the wait lasts.
  static constexpr std::chrono::milliseconds kSlice{50};

  explicit OracleCloseWait(const OracleWorkerControl* control) : control_(control) {}
  // After a slice that brought nothing: whether to stop waiting.
  bool expired();

 private:
  const OracleWorkerControl* control_;
  std::optional<std::chrono::steady_clock::time_point> closing_since_;
};

}  // namespace quillmere
