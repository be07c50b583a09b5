/*
 * Runs the real command table and menus against a recording window. Commands go through the
 * dispatcher, whose answer comes back by callback, and invoke turns that into a blocking call.
 */
#include "support/in_process_app.h"

#include <condition_variable>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/command_set.h"
#include "app/dispatcher.h"
#include "app/menus.h"

namespace quillmere::testing {

// Records the event even when `accept` is false, so refused deliveries can be checked too.
bool RecordingWindow::deliver_event(std::string_view name, const Json& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(name), payload});
  return accept;
}

std::vector<RecordedEvent> RecordingWindow::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

InProcessApp::InProcessApp()
    : runtime_(std::make_unique<Runtime>()),
      app_(host::App::create()),
      window_(std::make_shared<RecordingWindow>()) {
  app::install_invoke_dispatcher(*app_, std::make_shared<const api::CommandTable>(app::build_command_table()),
                                 *runtime_);
  app::build_app_menu(*app_);
  app_->attach_window(window_);
}

// The handler was given a reference to the runtime, so it is removed before the runtime goes.
InProcessApp::~InProcessApp() {
  app_->set_invoke_handler(nullptr);
  runtime_.reset();
}

Answer InProcessApp::invoke(const std::string& command, Json args, std::chrono::milliseconds timeout) {
  struct Slot {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Answer> answer;
  };
  // Shared with the callback, so an answer arriving after the time limit still has a live slot to
  // write to.
  auto slot = std::make_shared<Slot>();
  app_->invoke(command, std::move(args), "main", [slot](bool ok, const host::Message& value) {
    std::lock_guard lock(slot->mutex);
    slot->answer = Answer{ok, value.to_json()};
    slot->done.notify_all();
  });
  std::unique_lock lock(slot->mutex);
  if (!slot->done.wait_for(lock, timeout, [&] { return slot->answer.has_value(); })) {
    return Answer{false, Json("test harness: no answer within the time limit")};
  }
  return *slot->answer;
}

}  // namespace quillmere::testing
