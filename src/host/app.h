#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/menu.h"
#include "host/resolver.h"
#include "support/json/json.h"

namespace quillmere::host {

class App;

// A window of the front end: it receives every event the core emits.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  // Answers whether the window accepted the event.
  virtual bool deliver_event(std::string_view name, const Json& payload) = 0;
};

// Where channel messages go: the transport that carries the calling window's traffic.
using ChannelSink = std::function<bool(std::string_view reference, const Message& message)>;

// A per-call channel, named by the reference text the front end passed in the arguments.
class Channel {
 public:
  Channel(std::string reference, ChannelSink sink)
      : reference_(std::move(reference)), sink_(std::move(sink)) {}
  const std::string& reference() const { return reference_; }
  // Answers false when the channel's receiver is gone.
  bool send(const Message& message) const { return sink_ && sink_(reference_, message); }

 private:
  std::string reference_;
  ChannelSink sink_;
};

// A cheap, copyable handle to the application, given to every invocation and to the setup step.
class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<App> app) : app_(std::move(app)) {}

  // Sends an event to every attached window; true when at least one window accepted it.
  bool emit(std::string_view name, const Json& payload) const;
  Channel channel(std::string reference) const;

  // Managed state, one value per type; the first value managed for a type stays.
  template <class T>
  bool manage(std::shared_ptr<T> value) const {
    return manage_erased(state_key<T>(), std::shared_ptr<void>(std::move(value)));
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    // The aliasing constructor keeps this usable with a type that is only declared here.
    std::shared_ptr<void> value = state_erased(state_key<T>());
    return std::shared_ptr<T>(value, static_cast<T*>(value.get()));
  }

 private:
  // One address per type, usable while the type is only declared (typeid would need it complete).
  template <class T>
  static const void* state_key() {
    static const char key = 0;
    return &key;
  }
  bool manage_erased(const void* key, std::shared_ptr<void> value) const;
  std::shared_ptr<void> state_erased(const void* key) const;

  std::shared_ptr<App> app_;
};

// Gives the other duty of the thread delivering an invocation (the JSON-lines transport's reader
// reads the next request) to another thread, so that the delivering thread may run the command
// itself instead of waking a thread for it: true when the duty has moved. Callable once, on the
// delivering thread, before App::invoke returns.
using HandOff = std::function<bool()>;

// One invocation of a named command, owned by whoever runs it.
struct Invocation {
  std::string command;
  Json args;
  std::string window;
  std::shared_ptr<Resolver> resolver;
  AppHandle app;
  HandOff hand_off;  // empty where the delivering thread has nothing to give
  // The answer goes out as soon as it is given, while the command's thread goes on: what only
  // reports the command (its events) may follow the answer (api::Reports).
  bool reports_after_answer = false;
};

// The application as the platform layer sees it: windows, managed state, the invoke handler, the
// channel sink and the menu bar. Thread-safe.
class App : public std::enable_shared_from_this<App> {
 public:
  // Answers whether the command was handled; false means the invocation was dropped unanswered.
  using InvokeHandler = std::function<bool(Invocation&&)>;
  using MenuHandler = std::function<void(const AppHandle&, std::string_view item_id)>;

  static std::shared_ptr<App> create();

  AppHandle handle() { return AppHandle(shared_from_this()); }

  // Exactly one invoke handler; installing discards the one held before.
  void set_invoke_handler(InvokeHandler handler);
  // Delivers one invocation. A name the handler does not know is rejected with the plain text
  // "Command {} not found".
  void invoke(std::string command, Json args, std::string window, Resolver::Answer answer,
              HandOff hand_off = {}, bool reports_after_answer = false);

  void attach_window(std::shared_ptr<Window> window);
  void detach_window(const std::string& label);
  bool emit(std::string_view name, const Json& payload);

  void set_channel_sink(ChannelSink sink);
  bool send_to_channel(std::string_view reference, const Message& message);

  void set_menu(MenuBar menu, MenuHandler handler);
  const MenuBar& menu() const { return menu_; }
  // What the platform does when the user chooses a menu item of the program's own.
  void activate_menu_item(std::string_view item_id);

 private:
  friend class AppHandle;
  App() = default;

  mutable std::mutex mutex_;  // guards every member below
  InvokeHandler invoke_handler_;
  std::vector<std::shared_ptr<Window>> windows_;
  ChannelSink channel_sink_;
  std::unordered_map<const void*, std::shared_ptr<void>> state_;
  MenuBar menu_;
  MenuHandler menu_handler_;
};

}  // namespace quillmere::host
