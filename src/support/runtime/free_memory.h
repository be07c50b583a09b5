#pragma once

#include <cstddef>

namespace quillmere {

// Replies at least this large leave free heap behind them worth handing back to the system.
inline constexpr std::size_t kLargeReplyBytes = std::size_t{8} << 20;

// Hands the heap's free pages back to the system (the allocator otherwise keeps what a large
// reply freed as the process's resident memory). Takes a few milliseconds; call it after large
// frees only, off the reply's own path.
void give_back_free_memory();

// Blocks this large are mapped on their own (unmap_large_blocks_when_freed), so each one's pages
// are fresh to the process.
inline constexpr std::size_t kOwnMappingBytes = std::size_t{1} << 20;

// Has every heap block of kOwnMappingBytes or more mapped on its own and unmapped when freed. By default the
// allocator raises that bound after each such free, so the blocks a growing result leaves behind
// (the buffers its store doubled out of) stay resident for the rest of the process. Called once at
// start-up, before any thread.
void unmap_large_blocks_when_freed();

// Keeps up to kOwnMappingBytes of free memory at the top of each heap for the next call, where by
// default more than 128 KiB is handed back at once: a call that allocates and frees a few hundred
// KiB (a page of keys and its replies) otherwise takes every page afresh, a fault each, every time.
// Larger free memory, and all of it after a large reply (give_back_free_memory), still goes back.
// Called once at start-up, before any thread.
void keep_small_free_heap_for_reuse();

// Maps the pages of a fresh block of `bytes` at `data` in one call, where writing it would take a
// fault for each page (a block of kOwnMappingBytes or more is mapped freshly each time). Does
// nothing where the system has no such call or refuses it: the pages then come as they are written.
void map_pages_now(void* data, std::size_t bytes);

}  // namespace quillmere
