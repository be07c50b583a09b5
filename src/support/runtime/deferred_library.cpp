#include "support/runtime/deferred_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace quillmere {
namespace {

[[noreturn]] void cannot_load(const char* file, const char* what) {
  std::fprintf(stderr,
               "quillmere: %s could not be loaded (%s); install its package again (scripts/install-deps "
               "names every library the program needs)\n",
               file, what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace

void load_deferred_library(DeferredLibrary& library) {
  std::call_once(library.loaded, [&library] {
    // Kept loaded for the rest of the process: the functions are called through the slots at any time.
    void* handle = dlopen(library.file, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) cannot_load(library.file, dlerror());
    for (std::size_t i = 0; i < library.symbol_count; ++i) {
      const DeferredLibrary::Symbol& symbol = library.symbols[i];
      void* function = dlsym(handle, symbol.name);
      if (function == nullptr) cannot_load(library.file, dlerror());
      // Other threads read the slot without the once flag (a stand-in jumps through it); the store is
      // whole, and the function is loaded before it.
      __atomic_store_n(symbol.slot, function, __ATOMIC_RELEASE);
    }
    if (library.after_load != nullptr) library.after_load();
  });
}

}  // namespace quillmere
