#pragma once

#include <cstddef>

namespace quillmere {

// Replies at least this large leave free heap behind them worth handing back to the system.
inline constexpr std::size_t kLargeReplyBytes = std::size_t{8} << 20;

// Hands the heap's free pages back to the system (the allocator otherwise keeps what a large
// reply freed as the process's resident memory). Takes a few milliseconds; call it after large
// frees only, off the reply's own path.
void give_back_free_memory();

// Has every heap block of 1 MiB or more mapped on its own and unmapped when freed. By default the
// allocator raises that bound after each such free, so the blocks a growing result leaves behind
// (the buffers its store doubled out of) stay resident for the rest of the process. Called once at
// start-up, before any thread.
void unmap_large_blocks_when_freed();

}  // namespace quillmere
