/*
 * Lets a caller stop waiting for a login that it cannot interrupt. run_abandonable_connect moves
 * the login to a detached thread and shares a LoginOutcome with it; the thread stores the result
 * and signals, while the caller sits in wait_for_connect_step, which polls the abort found in
 * ConnectAbortScope. Without such a scope both functions skip the polling, and the login needs no
 * thread.
 */
#include "providers/database/runtime/abandonable_connect.h"

#include <exception>
#include <memory>
#include <system_error>

#include "providers/database/runtime/ssh/ssh_connect_abort.h"
#include "support/error/connection_errors.h"
#include "support/runtime/detached_threads.h"

namespace quillmere {

namespace {

// How long one wait lasts while a user's connect may be ended meanwhile.
constexpr std::chrono::milliseconds kAbortSlice{100};

// Owned jointly by the caller and the login's thread, so a login that ends after the caller has
// thrown still has somewhere to write.
struct LoginOutcome {
  std::mutex mutex;  // guards everything below
  std::condition_variable changed;
  bool done = false;
  std::exception_ptr failure;
};

}  // namespace

bool wait_for_connect_step(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                           std::optional<std::chrono::steady_clock::time_point> until,
                           const std::function<bool()>& ready) {
  const SshConnectAbort* abort = ConnectAbortScope::current();
  if (abort == nullptr) {
    if (!until) {
      changed.wait(lock, ready);
      return true;
    }
    return changed.wait_until(lock, *until, ready);
  }
  while (!ready()) {
    if (abort->aborted()) throw connect_ended_error();
    auto slice = std::chrono::steady_clock::now() + kAbortSlice;
    // With 30 ms left, a full slice would overrun `until`, so this last wait ends at the limit and
    // its answer is final.
    if (until && *until <= slice) return changed.wait_until(lock, *until, ready);
    changed.wait_until(lock, slice, ready);
  }
  return true;
}

void run_abandonable_connect(std::function<void()> login) {
  if (ConnectAbortScope::current() == nullptr) {
    login();
    return;
  }
  auto outcome = std::make_shared<LoginOutcome>();
  // Shared, so that the fallback below still has the login when the thread fails to start.
  auto shared_login = std::make_shared<std::function<void()>>(std::move(login));
  try {
    start_detached_thread([outcome, shared_login] {
      std::exception_ptr failure;
      try {
        (*shared_login)();
      } catch (...) {
        failure = std::current_exception();
      }
      {
        std::lock_guard lock(outcome->mutex);
        outcome->failure = std::move(failure);
        outcome->done = true;
      }
      outcome->changed.notify_all();
    });
  } catch (const std::system_error&) {
    // No thread to spare: the login runs here, to its own timeout.
    (*shared_login)();
    return;
  }
  std::unique_lock lock(outcome->mutex);
  wait_for_connect_step(outcome->changed, lock, std::nullopt, [&] { return outcome->done; });
  if (outcome->failure) std::rethrow_exception(outcome->failure);
}

}  // namespace quillmere
