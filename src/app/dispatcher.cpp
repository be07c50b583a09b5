#include "app/dispatcher.h"

namespace quillmere::app {

bool invoke_dispatcher(const api::CommandTable& table, Runtime& runtime, host::Invocation&& invocation) {
  const api::CommandSpec* spec = table.find(invocation.command);
  if (!spec) return false;
  if (spec->mode == api::CommandMode::Sync) {
    spec->handler(invocation);
    return true;
  }
  if (spec->mode == api::CommandMode::Staged) {
    if (std::function<void()> rest = spec->staged(std::move(invocation))) runtime.spawn(std::move(rest));
    return true;
  }
  runtime.spawn(
      [handler = spec->handler, invocation = std::move(invocation)]() mutable { handler(invocation); });
  return true;
}

void install_invoke_dispatcher(host::App& app, std::shared_ptr<const api::CommandTable> table,
                               Runtime& runtime) {
  app.set_invoke_handler([table = std::move(table), &runtime](host::Invocation&& invocation) {
    return invoke_dispatcher(*table, runtime, std::move(invocation));
  });
}

}  // namespace quillmere::app
