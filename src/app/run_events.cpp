#include "app/run_events.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "providers/database/utils/connection_pool.h"
#include "providers/database/utils/pool_close.h"
#include "providers/database/utils/pool_heartbeat.h"
#include "support/runtime/runtime.h"
#include "support/runtime/signal_stack.h"

namespace quillmere::app {
namespace {

using namespace std::chrono_literals;

constexpr auto kHeartbeatDelay = 100ms;
constexpr auto kExitBound = 5s;
constexpr auto kExitPause = 100ms;

// What the exit pass does, in order. The connection service's disconnect-all (subscriptions,
// runtime passwords, active list, then the pool) takes the pool's place here once it exists.
std::vector<std::function<void()>> exit_actions(const std::shared_ptr<ConnectionPool>& pool) {
  return {[pool] { pool_close_all(*pool); }};
}

// Runs the actions on a thread of their own and waits at most `bound`; past it the exit goes on
// and the thread is left to the end of the process.
void run_bounded(std::vector<std::function<void()>> actions, std::chrono::milliseconds bound) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([actions = std::move(actions), done] {
    use_alternate_signal_stack();
    for (const auto& action : actions) {
      try {
        action();
      } catch (const std::exception& e) {
        spdlog::debug("exit pass: {}", e.what());
      }
    }
    done->set_value();
  }).detach();
  if (finished.wait_for(bound) == std::future_status::timeout) {
    spdlog::warn("disconnecting took longer than {} s; exiting without waiting",
                 std::chrono::duration_cast<std::chrono::seconds>(bound).count());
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
      run_bounded(exit_actions(pool), kExitBound);
      std::this_thread::sleep_for(kExitPause);
      break;
  }
}

}  // namespace quillmere::app
