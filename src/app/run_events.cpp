#include "app/run_events.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "providers/database/runtime/connection_pool.h"
#include "providers/database/runtime/pool_close.h"
#include "providers/database/runtime/pool_heartbeat.h"
#include "providers/database/runtime/pubsub_manager.h"
#include "providers/database/runtime/query_tracker.h"
#include "services/backup_restore/backup_restore_service.h"
#include "services/connections/connection_service.h"
#include "services/driver/driver_service.h"
#include "services/services.h"
#include "support/runtime/detached_threads.h"
#include "support/runtime/runtime.h"
#include "support/runtime/signal_stack.h"

namespace quillmere::app {
namespace {

using namespace std::chrono_literals;

constexpr auto kHeartbeatDelay = 100ms;
constexpr auto kExitPause = 100ms;

// What the exit pass does, in order on one thread: every running query is cancelled while its
// connection is still live (so that its canceller is found and the handlers blocked in it
// answer); then the connection service forgets every runtime password and the active list and
// closes every live connection; the pool's close catches what no service opened.
std::vector<std::function<void()>> exit_actions(const host::AppHandle& app,
                                                const std::shared_ptr<ConnectionPool>& pool) {
  std::vector<std::function<void()>> steps;
  if (const auto services = app.try_state<services::Services>()) {
    if (auto tracker = services->query_tracker) steps.push_back([tracker] { cancel_all_queries(*tracker); });
    if (auto connections = services->connections)
      steps.push_back([connections] { connections->disconnect_all(); });
  }
  steps.push_back([pool] { pool_close_all(*pool); });
  std::vector<std::function<void()>> actions{[steps = std::move(steps)] {
    for (const auto& step : steps) {
      try {
        step();
      } catch (const std::exception& e) {
        spdlog::debug("exit pass: {}", e.what());
      }
    }
  }};
  // Beside them, a backup or restore stops its tools (and their workers) and records its run as
  // cancelled; a tool download stops receiving and removes its working files.
  if (const auto services = app.try_state<services::Services>()) {
    if (auto backups = services->backups) {
      actions.push_back([backups] { backups->stop_for_exit(std::chrono::steady_clock::now() + kExitBound); });
    }
    // A download stops receiving and removes its working files.
    if (auto drivers = services->drivers) {
      actions.push_back([drivers] { drivers->stop_for_exit(std::chrono::steady_clock::now() + kExitBound); });
    }
  }
  return actions;
}

// Runs each action on a thread of its own and waits for all until `deadline`; past it the exit goes
// on and the threads are left to the end of the process.
void run_bounded(std::vector<std::function<void()>> actions, std::chrono::steady_clock::time_point deadline) {
  struct Pending {
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t left = 0;
  };
  auto pending = std::make_shared<Pending>();
  pending->left = actions.size();
  for (auto& action : actions) {
    try {
      start_detached_thread([action = std::move(action), pending] {
        use_alternate_signal_stack();
        try {
          action();
        } catch (const std::exception& e) {
          spdlog::debug("exit pass: {}", e.what());
        }
        std::lock_guard lock(pending->mutex);
        if (--pending->left == 0) pending->finished.notify_all();
      });
    } catch (const std::system_error& e) {
      spdlog::warn("exit pass: no thread for an action: {}", e.what());
      std::lock_guard lock(pending->mutex);
      --pending->left;
    }
  }
  std::unique_lock lock(pending->mutex);
  if (!pending->finished.wait_until(lock, deadline, [&] { return pending->left == 0; })) {
    spdlog::warn("disconnecting took longer than the exit allows ({} s); exiting without waiting",
                 kExitBound.count());
  }
}

}  // namespace

void handle_run_event(const host::AppHandle& app, Runtime& runtime, RunEvent event) {
  const auto pool = app.try_state<ConnectionPool>();
  if (!pool) return;
  switch (event) {
    case RunEvent::Ready:
      runtime.after(kHeartbeatDelay, [pool, &runtime] { pool_heartbeat_loop(pool, runtime); });
      break;
    case RunEvent::ExitRequested:
      run_exit_pass(app, std::chrono::steady_clock::now() + kExitBound);
      break;
  }
}

void run_exit_pass(const host::AppHandle& app, std::chrono::steady_clock::time_point deadline) {
  const auto pool = app.try_state<ConnectionPool>();
  if (!pool) return;
  // Before any provider is disconnected; it only raises stop flags, so it cannot hold the exit.
  if (const auto services = app.try_state<services::Services>(); services && services->pubsub)
    services->pubsub->cancel_all();
  // The pause gives what the pass closed a moment to reach its server; with nothing open there is
  // nothing to wait for, and a one-command run ends at once.
  const bool closes_connections = !pool->live_entries().empty();
  run_bounded(exit_actions(app, pool), deadline);
  if (closes_connections) std::this_thread::sleep_for(kExitPause);
}

}  // namespace quillmere::app
