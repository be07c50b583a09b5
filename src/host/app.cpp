/*
 * Connects the front end with the core: commands come in through the invoke handler, while events
 * go out to the windows and messages to the channel sink. Methods that call out copy their target
 * under mutex_ and release it first, because the mutex is not recursive and the callee may call
 * back into the App. A handle without an App answers false or null instead of failing.
 */
#include "host/app.h"

#include <nlohmann/json.hpp>

namespace quillmere::host {

bool AppHandle::emit(std::string_view name, const Json& payload) const {
  return app_ && app_->emit(name, payload);
}

Channel AppHandle::channel(std::string reference) const {
  if (!app_) return Channel(std::move(reference), nullptr);
  // A weak reference, so a channel kept for long does not keep the App alive; once the App is
  // gone, sending answers false.
  std::weak_ptr<App> weak = app_;
  return Channel(std::move(reference), [weak](std::string_view ref, const Message& message) {
    auto app = weak.lock();
    return app && app->send_to_channel(ref, message);
  });
}

bool AppHandle::manage_erased(const void* key, std::shared_ptr<void> value) const {
  if (!app_) return false;
  std::lock_guard lock(app_->mutex_);
  // emplace leaves an existing entry alone, and false tells the caller that its value was not
  // stored.
  return app_->state_.emplace(key, std::move(value)).second;
}

std::shared_ptr<void> AppHandle::state_erased(const void* key) const {
  if (!app_) return nullptr;
  std::lock_guard lock(app_->mutex_);
  auto it = app_->state_.find(key);
  return it == app_->state_.end() ? nullptr : it->second;
}

// The constructor is private, out of reach of std::make_shared.
std::shared_ptr<App> App::create() { return std::shared_ptr<App>(new App()); }

void App::set_invoke_handler(InvokeHandler handler) {
  std::lock_guard lock(mutex_);
  invoke_handler_ = std::move(handler);
}

void App::invoke(std::string command, Json args, std::string window, Resolver::Answer answer,
                 HandOff hand_off, bool reports_after_answer) {
  InvokeHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = invoke_handler_;
  }
  auto resolver = std::make_shared<Resolver>(std::move(answer));
  // Copied because command is moved into the invocation, and the rejection below still needs the
  // name.
  std::string name = command;
  bool handled =
      handler && handler(Invocation{std::move(command), std::move(args), std::move(window), resolver,
                                    handle(), std::move(hand_off), reports_after_answer});
  // Also reached when no handler is installed yet.
  if (!handled) resolver->reject(Json("Command " + name + " not found"));
}

void App::attach_window(std::shared_ptr<Window> window) {
  std::lock_guard lock(mutex_);
  windows_.push_back(std::move(window));
}

void App::detach_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  std::erase_if(windows_, [&](const auto& window) { return window->label() == label; });
}

bool App::emit(std::string_view name, const Json& payload) {
  std::vector<std::shared_ptr<Window>> windows;
  {
    std::lock_guard lock(mutex_);
    // The copied pointers keep a window alive through the loop even if it is detached meanwhile.
    windows = windows_;
  }
  bool accepted = false;
  // The delivery stands left of ||; the other way round, the windows after the first acceptance
  // would never get the event.
  for (const auto& window : windows) accepted = window->deliver_event(name, payload) || accepted;
  return accepted;
}

void App::set_channel_sink(ChannelSink sink) {
  std::lock_guard lock(mutex_);
  channel_sink_ = std::move(sink);
}

bool App::send_to_channel(std::string_view reference, const Message& message) {
  ChannelSink sink;
  {
    std::lock_guard lock(mutex_);
    sink = channel_sink_;
  }
  return sink && sink(reference, message);
}

void App::set_menu(MenuBar menu, MenuHandler handler) {
  std::lock_guard lock(mutex_);
  menu_ = std::move(menu);
  menu_handler_ = std::move(handler);
}

void App::activate_menu_item(std::string_view item_id) {
  MenuHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = menu_handler_;
  }
  if (handler) handler(handle(), item_id);
}

}  // namespace quillmere::host
