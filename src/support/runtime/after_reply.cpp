/*
 * Each thread keeps a pointer to its innermost open scope; after_reply parks work there, and run()
 * closes the scope and runs it.
 */
#include "support/runtime/after_reply.h"

#include <spdlog/spdlog.h>

#include <exception>
#include <utility>

namespace quillmere {
namespace {

thread_local AfterReply* open_scope = nullptr;

}  // namespace

AfterReply::AfterReply() : outer_(open_scope) { open_scope = this; }

AfterReply::~AfterReply() { run(); }

void AfterReply::run() noexcept {
  if (!open_) return;
  // Closed before the work runs, so what that work defers goes to the outer scope or runs at once.
  open_ = false;
  open_scope = outer_;
  run_held();
}

void AfterReply::run_held() noexcept {
  // Emptied first, so the work may defer into this slot again.
  std::function<void()> work = std::exchange(held_, nullptr);
  if (!work) return;
  try {
    work();
  } catch (const std::exception& failure) {
    spdlog::warn("work after a reply failed: {}", failure.what());
  } catch (...) {
    spdlog::warn("work after a reply failed");
  }
}

void after_reply(std::function<void()> work) {
  if (!open_scope) {
    work();
    return;
  }
  AfterReply& scope = *open_scope;
  // What the held work defers in turn is held, and run, before `work`.
  while (scope.held_) scope.run_held();
  scope.held_ = std::move(work);
}

}  // namespace quillmere
