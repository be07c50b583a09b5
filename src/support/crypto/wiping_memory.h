#pragma once

#include <cstddef>

namespace quillmere {

// Memory functions for a C library that keeps secrets in buffers of its own (a request's header
// lines, a parsed connection string, TLS options) and frees them as they are: every block is
// overwritten with zeros before it is freed, and before a realloc moves it. They sit on the C
// heap (malloc_usable_size tells a block's size), so a block the library got before they were
// installed is freed by them as well.
void* wiping_malloc(std::size_t size);
void* wiping_calloc(std::size_t count, std::size_t size);
// A block that must grow is copied to a new one and the old one wiped; one that fits stays; a
// size of zero frees the block and answers null.
void* wiping_realloc(void* block, std::size_t size);
void wiping_free(void* block);
char* wiping_strdup(const char* text);
void* wiping_aligned_alloc(std::size_t alignment, std::size_t size);

}  // namespace quillmere
