#pragma once

#include <cstddef>
#include <memory>

#include "support/runtime/free_memory.h"

namespace quillmere {

// The standard allocator, but a block large enough to be mapped on its own has its pages mapped
// at once (map_pages_now), not a fault per page as it is first written: for containers that grow
// by doubling to many MiB, whose every new block is written whole.
template <class T>
struct MappedNowAllocator {
  using value_type = T;

  MappedNowAllocator() = default;
  template <class U>
  MappedNowAllocator(const MappedNowAllocator<U>&) noexcept {}  // NOLINT: rebinding

  T* allocate(std::size_t count) {
    T* block = std::allocator<T>().allocate(count);
    if (count * sizeof(T) >= kOwnMappingBytes) map_pages_now(block, count * sizeof(T));
    return block;
  }
  void deallocate(T* block, std::size_t count) noexcept { std::allocator<T>().deallocate(block, count); }

  template <class U>
  bool operator==(const MappedNowAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace quillmere
