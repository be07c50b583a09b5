#pragma once

#include <cstddef>

namespace quillmere {

// Replies at least this large leave free heap behind them worth handing back to the system.
inline constexpr std::size_t kLargeReplyBytes = std::size_t{8} << 20;

// Hands the heap's free pages back to the system (the allocator otherwise keeps what a large
// reply freed as the process's resident memory). Takes a few milliseconds; call it after large
// frees only, off the reply's own path.
void give_back_free_memory();

}  // namespace quillmere
