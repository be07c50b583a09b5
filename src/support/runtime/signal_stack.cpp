#include "support/runtime/signal_stack.h"

#include <csignal>
#include <memory>

namespace quillmere {
namespace {

// Room for the report's handler; it only formats a line and aborts.
constexpr std::size_t kSignalStackBytes = 64 * 1024;

class ThreadSignalStack {
 public:
  void install() {
    if (memory_) return;
    // Left untouched (not zeroed): a page is only made resident once a handler runs on it.
    memory_ = std::make_unique_for_overwrite<char[]>(kSignalStackBytes);
    stack_t stack{};
    stack.ss_sp = memory_.get();
    stack.ss_size = kSignalStackBytes;
    if (sigaltstack(&stack, nullptr) != 0) memory_.reset();
  }
  // The kernel must stop using the memory before it is freed.
  ~ThreadSignalStack() {
    if (!memory_) return;
    stack_t disable{};
    disable.ss_flags = SS_DISABLE;
    sigaltstack(&disable, nullptr);
  }

 private:
  std::unique_ptr<char[]> memory_;
};

}  // namespace

void use_alternate_signal_stack() {
  thread_local ThreadSignalStack stack;
  stack.install();
}

}  // namespace quillmere
