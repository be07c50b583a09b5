#pragma once

#include <atomic>
#include <cstddef>
#include <iterator>
#include <mutex>

namespace quillmere {

// A client library the program calls but loads on its first call instead of at start-up. Most
// engines go unused in a given run, and loading every client library with the program (and what
// each of them pulls in: Kerberos, LDAP, SASL, GnuTLS, compressors) took a third of a cold start
// and 10 MiB of resident memory before any connection was opened.
//
// QM_DEFERRED_LIBRARY below gives each of the library's functions a stand-in of the same name:
// callers include the library's own header and call it as usual, and the program is not linked to
// the library. A stand-in jumps through a slot that first leads to the loader and, once the library
// is loaded, to the library's function; arguments pass through untouched, variadic ones included.
struct DeferredLibrary {
  struct Symbol {
    const char* name;
    void** slot;
  };
  const char* file;     // the name dlopen is given, with its major version: "libpq.so.5"
  const char* package;  // what to install when it cannot be loaded: "libpq5"
  const Symbol* symbols;
  std::size_t symbol_count;
  void (*after_load)();  // may be null; runs once, right after the load
  std::mutex loading;    // held by the load in progress
  std::atomic<bool> loaded{false};
};

// Loads `library` and points every slot at its function, once; the calls of all threads wait for
// the one in progress. A function is resolved at the version the program was built against where
// the library versions its symbols. A library that cannot be loaded, or lacks a function, leaves
// every slot as it was and throws SYS_010 naming the library, what was missing and the package to
// install; the next call tries again. Only the command that needed the library fails: every
// other engine goes on working.
void load_deferred_library(DeferredLibrary& library);

}  // namespace quillmere

#if defined(QM_DEFER_CLIENT_LIBRARIES)

// The stand-ins (x86-64, System V). A function's stand-in jumps through its slot. The slot starts at
// the function's first-call entry, which puts the slot's address in r11 (a scratch register no
// argument uses) and goes to the library's loader entry: that entry keeps every argument register,
// the vector ones and al (the count of vector arguments of a variadic call) included, has the library
// loaded, and jumps on through the slot, now filled. Every name is hidden: the stand-ins are never
// exported, so a library loaded later binds to its own functions, not to them.
// clang-format off
#define QM_DEFERRED_STAND_IN_OF(symbol)                        \
  ".pushsection .text\n"                                       \
  ".globl " #symbol "\n"                                       \
  ".hidden " #symbol "\n"                                      \
  ".type " #symbol ", @function\n"                             \
  #symbol ":\n"                                                \
  "  jmp *qm_deferred_slot_" #symbol "(%rip)\n"                \
  ".size " #symbol ", . - " #symbol "\n"                       \
  ".Lqm_deferred_first_" #symbol ":\n"                         \
  "  leaq qm_deferred_slot_" #symbol "(%rip), %r11\n"          \
  "  jmp .Lqm_deferred_entry\n"                                \
  ".popsection\n"                                              \
  ".pushsection .data\n"                                       \
  ".balign 8\n"                                                \
  ".globl qm_deferred_slot_" #symbol "\n"                      \
  ".hidden qm_deferred_slot_" #symbol "\n"                     \
  "qm_deferred_slot_" #symbol ":\n"                            \
  "  .quad .Lqm_deferred_first_" #symbol "\n"                  \
  ".popsection\n"

// The loader entry: rsp is 8 past a multiple of 16 on arrival (the caller's call pushed the return
// address), so rbp, eight registers and 128 bytes of vector registers leave it aligned for the call.
// A load that fails throws through this frame into the caller of the library's function: the
// call frame information lets the unwinder step over it (the frame is rbp's, and above it is the
// caller's own return address, since the stand-in only jumped here).
#define QM_DEFERRED_ENTRY                                                          \
  ".pushsection .text\n"                                                           \
  ".Lqm_deferred_entry:\n"                                                         \
  "  .cfi_startproc\n"                                                             \
  "  pushq %rbp\n"                                                                 \
  "  .cfi_def_cfa_offset 16\n  .cfi_offset %rbp, -16\n"                            \
  "  movq %rsp, %rbp\n"                                                            \
  "  .cfi_def_cfa_register %rbp\n"                                                 \
  "  pushq %rdi\n  pushq %rsi\n  pushq %rdx\n  pushq %rcx\n"                       \
  "  pushq %r8\n  pushq %r9\n  pushq %rax\n  pushq %r11\n"                         \
  "  subq $128, %rsp\n"                                                            \
  "  movdqu %xmm0, 0(%rsp)\n  movdqu %xmm1, 16(%rsp)\n  movdqu %xmm2, 32(%rsp)\n"  \
  "  movdqu %xmm3, 48(%rsp)\n  movdqu %xmm4, 64(%rsp)\n  movdqu %xmm5, 80(%rsp)\n"  \
  "  movdqu %xmm6, 96(%rsp)\n  movdqu %xmm7, 112(%rsp)\n"                          \
  "  call qm_deferred_load_this_library\n"                                         \
  "  movdqu 0(%rsp), %xmm0\n  movdqu 16(%rsp), %xmm1\n  movdqu 32(%rsp), %xmm2\n"  \
  "  movdqu 48(%rsp), %xmm3\n  movdqu 64(%rsp), %xmm4\n  movdqu 80(%rsp), %xmm5\n"  \
  "  movdqu 96(%rsp), %xmm6\n  movdqu 112(%rsp), %xmm7\n"                          \
  "  addq $128, %rsp\n"                                                            \
  "  popq %r11\n  popq %rax\n  popq %r9\n  popq %r8\n"                             \
  "  popq %rcx\n  popq %rdx\n  popq %rsi\n  popq %rdi\n"                           \
  "  popq %rbp\n"                                                                  \
  "  .cfi_def_cfa %rsp, 8\n"                                                       \
  "  jmp *(%r11)\n"                                                                \
  "  .cfi_endproc\n"                                                               \
  ".popsection\n"
// clang-format on

#define QM_DEFERRED_SLOT_DECLARATION_OF(symbol) extern "C" void* qm_deferred_slot_##symbol;
#define QM_DEFERRED_SYMBOL_ENTRY_OF(symbol) {#symbol, &qm_deferred_slot_##symbol},
// A list's names are expanded before they are used, so a library whose header renames its functions
// (ICU adds its version to each) is listed by the names its callers write.
#define QM_DEFERRED_STAND_IN(symbol) QM_DEFERRED_STAND_IN_OF(symbol)
#define QM_DEFERRED_SLOT_DECLARATION(symbol) QM_DEFERRED_SLOT_DECLARATION_OF(symbol)
#define QM_DEFERRED_SYMBOL_ENTRY(symbol) QM_DEFERRED_SYMBOL_ENTRY_OF(symbol)

// Defines the stand-ins of every function `SYMBOLS` lists, for the library `file` of the Debian
// package `package`, and `void loader()` in the enclosing namespace, which loads it (throwing as
// load_deferred_library does): the code that is about to use the library calls it first, so that a
// library that cannot be loaded fails that command with its reason. `SYMBOLS` is a macro taking a
// macro and calling it with each function's name; `after_load` is a function `void()` or nullptr.
// Used once per library, at namespace scope in a source file of its own (the loader entry's names
// are local to the file).
#define QM_DEFERRED_LIBRARY(file, package, SYMBOLS, after_load, loader)                                \
  SYMBOLS(QM_DEFERRED_SLOT_DECLARATION)                                                                \
  namespace {                                                                                          \
  const ::quillmere::DeferredLibrary::Symbol deferred_symbols[] = {SYMBOLS(QM_DEFERRED_SYMBOL_ENTRY)}; \
  ::quillmere::DeferredLibrary deferred_library{                                                       \
      file, package, deferred_symbols, std::size(deferred_symbols), after_load, {}};                   \
  __attribute__((used)) void load_this_library() __asm__("qm_deferred_load_this_library");             \
  void load_this_library() { ::quillmere::load_deferred_library(deferred_library); }                   \
  }                                                                                                    \
  void loader() { load_this_library(); }                                                               \
  asm(QM_DEFERRED_ENTRY SYMBOLS(QM_DEFERRED_STAND_IN));

#else

// Without stand-ins the program is linked to the library, and the list goes unused: the dynamic
// linker has loaded it before the program started.
#define QM_DEFERRED_LIBRARY(file, package, SYMBOLS, after_load, loader) \
  void loader() {}

#endif
