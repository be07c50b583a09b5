#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/command_table.h"
#include "host/app.h"
#include "support/json/json.h"
#include "support/runtime/runtime.h"

namespace quillmere::testing {

struct Answer {
  bool ok = false;
  Json value;
};

struct RecordedEvent {
  std::string name;
  Json payload;
};

// A window that keeps every event it receives; `accept` decides what it answers.
class RecordingWindow : public host::Window {
 public:
  const std::string& label() const override { return label_; }
  bool deliver_event(std::string_view name, const Json& payload) override;
  std::vector<RecordedEvent> events() const;
  bool accept = true;

 private:
  std::string label_ = "main";
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
};

// The application wired as the program wires it (dispatcher over the full command set, menus), on an
// in-process transport: invocations are answered to the test, events recorded by one window.
class InProcessApp {
 public:
  InProcessApp();
  ~InProcessApp();

  // Invokes and waits (bounded) for the answer.
  Answer invoke(const std::string& command, Json args,
                std::chrono::milliseconds timeout = std::chrono::seconds(30));

  host::App& app() { return *app_; }
  host::AppHandle handle() { return app_->handle(); }
  Runtime& runtime() { return *runtime_; }
  RecordingWindow& window() { return *window_; }

 private:
  std::unique_ptr<Runtime> runtime_;
  std::shared_ptr<host::App> app_;
  std::shared_ptr<RecordingWindow> window_;
};

}  // namespace quillmere::testing
