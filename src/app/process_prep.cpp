#include "app/process_prep.h"

#include <fcntl.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace quillmere::app {
namespace {

void reopen_closed_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    // The lowest free descriptor is `fd` itself, since the lower ones are open by now.
    if (opened != fd) std::abort();
  }
}

void write_stderr(const char* text) {
  ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
}

// The stack pointer at the fault, from the interrupted context.
std::uintptr_t faulting_stack_pointer(void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.sp);
#else
  (void)uc;
  return 0;
#endif
}

void on_segv(int signal, siginfo_t* info, void* context) {
  // A fault just below the stack pointer is a call that found no room on its stack: the guard page.
  auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  std::uintptr_t sp = faulting_stack_pointer(context);
  constexpr std::uintptr_t kReach = 256 * 1024;
  bool overflow = sp != 0 && address <= sp + kReach && address + kReach >= sp;
  if (overflow) {
    write_stderr(gettid() == getpid() ? "\nthread 'main' has overflowed its stack\n"
                                      : "\nthread '<unnamed>' has overflowed its stack\n");
    write_stderr("fatal runtime error: stack overflow\n");
  } else {
    write_stderr("\nfatal runtime error: segmentation fault\n");
  }
  std::signal(signal, SIG_DFL);
  std::abort();
}

void install_stack_overflow_report() {
  // The handler needs a stack of its own: the overflowed one has no room left.
  static char alternate[64 * 1024];
  stack_t stack{};
  stack.ss_sp = alternate;
  stack.ss_size = sizeof alternate;
  sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_sigaction = on_segv;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, nullptr);
  sigaction(SIGBUS, &action, nullptr);
}

}  // namespace

void prepare_process() {
  reopen_closed_streams();
  std::signal(SIGPIPE, SIG_IGN);
  install_stack_overflow_report();
}

}  // namespace quillmere::app
