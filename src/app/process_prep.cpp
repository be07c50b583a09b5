#include "app/process_prep.h"

#include <fcntl.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "providers/database/mongodb/provider/mongo_driver_counters.h"
#include "support/runtime/free_memory.h"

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

// One line of /proc/self/maps: "start-end perms offset dev inode [path]".
struct Mapping {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  bool inaccessible = false;  // "---p": a guard page
  bool main_stack = false;    // "[stack]"
};

bool parse_mapping(const char* line, std::size_t length, Mapping& out) {
  std::size_t i = 0;
  const auto hex = [&](std::uintptr_t& value) {
    const std::size_t first = i;
    value = 0;
    for (; i < length; ++i) {
      const char c = line[i];
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (digit < 0) break;
      value = value * 16 + static_cast<std::uintptr_t>(digit);
    }
    return i > first;
  };
  if (!hex(out.start) || i >= length || line[i++] != '-' || !hex(out.end) || i + 5 > length) return false;
  out.inaccessible = std::memcmp(line + i + 1, "---", 3) == 0;
  constexpr char kStack[] = "[stack]";
  out.main_stack = length >= sizeof kStack - 1 &&
                   std::memcmp(line + length - (sizeof kStack - 1), kStack, sizeof kStack - 1) == 0;
  return true;
}

// Whether `address` lies in the guard below the stack that `sp` is on: the inaccessible page below a
// thread's stack, or the gap the kernel keeps below the main thread's growing stack. Reads
// /proc/self/maps with plain system calls only: the handler may interrupt any code, malloc's too.
bool in_stack_guard(std::uintptr_t address, std::uintptr_t sp) {
  constexpr std::uintptr_t kFrameReach = 256 * 1024;  // the frame that faulted may be this large
  constexpr std::uintptr_t kMainGap = 1024 * 1024;    // the kernel's default stack guard gap
  const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  static char buffer[8192];
  std::size_t held = 0;
  bool answer = false;
  bool decided = false;
  std::optional<Mapping> guard;  // the inaccessible mapping holding the address, when seen
  while (!decided) {
    const ssize_t n = read(fd, buffer + held, sizeof buffer - held);
    if (n <= 0) break;
    held += static_cast<std::size_t>(n);
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < held && !decided; ++i) {
      if (buffer[i] != '\n') continue;
      Mapping m;
      const bool parsed = parse_mapping(buffer + line_start, i - line_start, m);
      line_start = i + 1;
      if (!parsed) continue;
      if (guard) {
        // The stack above the guard page must be the one the thread runs on.
        answer = m.start == guard->end && sp >= guard->start && sp < m.end;
        decided = true;
      } else if (address >= m.start && address < m.end) {
        if (m.inaccessible) {
          guard = m;
        } else {
          decided = true;  // a mapped, accessible page: some other fault
        }
      } else if (address < m.start) {
        // In the gap below this mapping.
        answer = m.main_stack && m.start - address <= kMainGap + kFrameReach && sp < m.end &&
                 address + kFrameReach >= sp && address <= sp + kFrameReach;
        decided = true;
      }
    }
    std::memmove(buffer, buffer + line_start, held - line_start);
    held -= line_start;
    if (held == sizeof buffer) break;  // a line longer than the buffer: give up
  }
  close(fd);
  return answer;
}

void on_segv(int signal, siginfo_t* info, void* context) {
  // A stack overflow is a fault in the guard below the stack: a call that found no room on it.
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  const std::uintptr_t sp = faulting_stack_pointer(context);
  const bool overflow = sp != 0 && in_stack_guard(address, sp);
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
  drop_driver_counters_name();
  unmap_large_blocks_when_freed();
  keep_small_free_heap_for_reuse();
  reopen_closed_streams();
  std::signal(SIGPIPE, SIG_IGN);
  install_stack_overflow_report();
}

}  // namespace quillmere::app
