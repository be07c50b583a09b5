/*
 * Tunes glibc's heap so that large freed blocks return to the system while small free memory stays
 * for reuse.
 */
#include "support/runtime/free_memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace quillmere {

void give_back_free_memory() { malloc_trim(0); }

void unmap_large_blocks_when_freed() { mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnMappingBytes)); }

void keep_small_free_heap_for_reuse() { mallopt(M_TRIM_THRESHOLD, static_cast<int>(kOwnMappingBytes)); }

void map_pages_now(void* data, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // Only whole pages inside the block qualify, so the start rounds up and the end down: with
  // 4096-byte pages, 10000 bytes at 5000 give 8192 to 12288.
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(page - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace quillmere
