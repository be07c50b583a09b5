#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/app.h"

namespace quillmere::api {

enum class CommandMode {
  Sync,    // answered on the delivering thread before the dispatcher returns
  Async,   // run as a detached task on the runtime
  Staged,  // a first step on the delivering thread, so in the order the requests arrived; the
           // step it hands back runs as a detached task
};

using CommandHandler = std::function<void(host::Invocation&)>;
// The first step of a Staged command: answers the step to run as a task, or none when it has
// answered the invocation itself.
using StagedHandler = std::function<std::function<void()>(host::Invocation&&)>;

struct CommandSpec {
  CommandMode mode;
  CommandHandler handler;  // Sync and Async
  StagedHandler staged;    // Staged
};

// The fixed command set: each name bound to one handler, looked up by exact, case-sensitive name.
class CommandTable {
 public:
  // Each area registers its commands once; a name registered twice is a programming error (aborts).
  void add(std::string name, CommandMode mode, CommandHandler handler);
  void add_staged(std::string name, StagedHandler handler);
  const CommandSpec* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::unordered_map<std::string, CommandSpec> commands_;
};

}  // namespace quillmere::api
