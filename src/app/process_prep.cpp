#include "app/process_prep.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace quillmere::app {
namespace {

std::uintptr_t g_stack_low = 0;
std::uintptr_t g_guard_size = 0;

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

void on_segv(int signal, siginfo_t* info, void*) {
  auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t margin = g_guard_size > page ? g_guard_size : page;
  if (g_stack_low != 0 && address + margin >= g_stack_low && address < g_stack_low + margin) {
    write_stderr("\nthread 'main' has overflowed its stack\nfatal runtime error: stack overflow\n");
  } else {
    write_stderr("\nfatal runtime error: segmentation fault\n");
  }
  std::signal(signal, SIG_DFL);
  std::abort();
}

void install_stack_overflow_report() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* low = nullptr;
    std::size_t size = 0;
    std::size_t guard = 0;
    pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_getguardsize(&attr, &guard);
    g_stack_low = reinterpret_cast<std::uintptr_t>(low);
    g_guard_size = guard;
    pthread_attr_destroy(&attr);
  }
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
