#include "support/runtime/deferred_library.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/error/app_error.h"

namespace quillmere {
namespace {

struct SymbolVersion {
  const char* file;
  const char* symbol;
  const char* version;
};

const SymbolVersion kSymbolVersions[] = {
#include "deferred_symbol_versions.inc"
    {nullptr, nullptr, nullptr},
};

// The version `symbol` of `file` had in the library the program was built against; none where that
// library does not version its symbols.
const char* built_version(const char* file, const char* symbol) {
  for (const SymbolVersion& entry : kSymbolVersions) {
    if (entry.file != nullptr && std::strcmp(entry.file, file) == 0 && std::strcmp(entry.symbol, symbol) == 0)
      return entry.version;
  }
  return nullptr;
}

AppError cannot_load(const DeferredLibrary& library, const std::string& what) {
  return AppError(AppErrorKind::SYS_010,
                  fmt::format("The client library {} could not be loaded ({}). Install or reinstall the "
                              "package {} (scripts/install-deps installs every library the program "
                              "needs), then try again",
                              library.file, what, library.package));
}

std::string last_dl_error(const char* fallback) {
  const char* text = dlerror();
  return text != nullptr ? std::string(text) : std::string(fallback);
}

}  // namespace

void load_deferred_library(DeferredLibrary& library) {
  if (library.loaded.load(std::memory_order_acquire)) return;
  std::lock_guard lock(library.loading);
  if (library.loaded.load(std::memory_order_relaxed)) return;
  // Kept loaded for the rest of the process: the functions are called through the slots at any time.
  void* handle = dlopen(library.file, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) throw cannot_load(library, last_dl_error("not found"));
  // Every function is found before any slot changes: a library that lacks one is left unused whole.
  std::vector<void*> functions(library.symbol_count);
  for (std::size_t i = 0; i < library.symbol_count; ++i) {
    const char* name = library.symbols[i].name;
    const char* version = built_version(library.file, name);
    dlerror();
    functions[i] = version != nullptr ? dlvsym(handle, name, version) : dlsym(handle, name);
    if (functions[i] == nullptr) {
      const std::string what = version != nullptr
                                   ? fmt::format("it has no function {} of version {}", name, version)
                                   : fmt::format("it has no function {}", name);
      dlclose(handle);
      throw cannot_load(library, what);
    }
  }
  for (std::size_t i = 0; i < library.symbol_count; ++i) {
    // Other threads read the slot without the lock (a stand-in jumps through it); the store is
    // whole, and the function is loaded before it.
    __atomic_store_n(library.symbols[i].slot, functions[i], __ATOMIC_RELEASE);
  }
  if (library.after_load != nullptr) library.after_load();
  library.loaded.store(true, std::memory_order_release);
}

}  // namespace quillmere
