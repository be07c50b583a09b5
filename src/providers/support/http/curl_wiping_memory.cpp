#include "providers/support/http/curl_wiping_memory.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "support/crypto/bytes.h"

namespace quillmere::curl {
namespace {

void* wiping_malloc(std::size_t size) { return std::malloc(size); }

void wiping_free(void* block) {
  if (!block) return;
  secure_wipe(block, malloc_usable_size(block));
  std::free(block);
}

// A block that must grow is copied to a new one and the old one wiped; one that fits stays.
void* wiping_realloc(void* block, std::size_t size) {
  if (!block) return std::malloc(size);
  const std::size_t usable = malloc_usable_size(block);
  if (size <= usable) return block;
  void* grown = std::malloc(size);
  if (!grown) return nullptr;
  std::memcpy(grown, block, usable);
  wiping_free(block);
  return grown;
}

char* wiping_strdup(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(std::malloc(size));
  if (copy) std::memcpy(copy, text, size);
  return copy;
}

void* wiping_calloc(std::size_t count, std::size_t size) { return std::calloc(count, size); }

}  // namespace

CURLcode start_with_wiping_memory() {
  return curl_global_init_mem(CURL_GLOBAL_DEFAULT, wiping_malloc, wiping_free, wiping_realloc, wiping_strdup,
                              wiping_calloc);
}

}  // namespace quillmere::curl
