#include "support/runtime/free_memory.h"

#include <malloc.h>

namespace quillmere {

namespace {

constexpr int kLargeBlockBytes = 1 << 20;

}  // namespace

void give_back_free_memory() { malloc_trim(0); }

void unmap_large_blocks_when_freed() { mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes); }

}  // namespace quillmere
