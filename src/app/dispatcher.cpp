#include "app/dispatcher.h"

#include <utility>

namespace quillmere::app {

bool invoke_dispatcher(const api::CommandTable& table, Runtime& runtime, host::Invocation&& invocation) {
  const api::CommandSpec* spec = table.find(invocation.command);
  if (!spec) return false;
  // Valid only while the delivery runs: neither a handler nor a task ever carries it.
  const host::HandOff hand_off = std::exchange(invocation.hand_off, {});
  if (spec->mode == api::CommandMode::Sync) {
    spec->handler(invocation);
    return true;
  }
  std::function<void()> task;
  if (spec->mode == api::CommandMode::Staged) {
    task = spec->staged(std::move(invocation));
    if (!task) return true;
  } else {
    task = [handler = spec->handler, invocation = std::move(invocation)]() mutable { handler(invocation); };
  }
  // The delivering thread is awake already: running the task here saves waking another for it.
  if (hand_off && hand_off()) {
    TaskPool::run_task(task);
  } else {
    runtime.spawn(std::move(task));
  }
  return true;
}

void install_invoke_dispatcher(host::App& app, std::shared_ptr<const api::CommandTable> table,
                               Runtime& runtime) {
  app.set_invoke_handler([table = std::move(table), &runtime](host::Invocation&& invocation) {
    return invoke_dispatcher(*table, runtime, std::move(invocation));
  });
}

}  // namespace quillmere::app
