/*
 * Implements C allocation functions in which blocks are released through wiping_free, which zeroes
 * the whole usable size and not just the size asked for.
 */
#include "support/crypto/wiping_memory.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "support/crypto/bytes.h"

namespace quillmere {

void* wiping_malloc(std::size_t size) { return std::malloc(size); }

void* wiping_calloc(std::size_t count, std::size_t size) { return std::calloc(count, size); }

void* wiping_realloc(void* block, std::size_t size) {
  if (!block) return std::malloc(size);
  if (size == 0) {
    wiping_free(block);
    return nullptr;
  }
  const std::size_t usable = malloc_usable_size(block);
  // A block that shrinks stays in place, and the bytes beyond the new size are wiped only when it
  // is released.
  if (size <= usable) return block;
  void* grown = std::malloc(size);
  // As with realloc, the old block stays valid and still belongs to the caller.
  if (!grown) return nullptr;
  std::memcpy(grown, block, usable);
  wiping_free(block);
  return grown;
}

void wiping_free(void* block) {
  if (!block) return;
  secure_wipe(block, malloc_usable_size(block));
  std::free(block);
}

char* wiping_strdup(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(std::malloc(size));
  if (copy) std::memcpy(copy, text, size);
  return copy;
}

void* wiping_aligned_alloc(std::size_t alignment, std::size_t size) {
  void* block = nullptr;
  // posix_memalign rejects alignments below the size of a pointer, so 4 becomes 8 on a 64-bit
  // system.
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  return posix_memalign(&block, alignment, size) == 0 ? block : nullptr;
}

}  // namespace quillmere
