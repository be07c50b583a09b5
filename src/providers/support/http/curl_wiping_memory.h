#pragma once

// Internal to the HTTP client. Includes curl.h, so keep it out of shared headers.

#include <curl/curl.h>

namespace quillmere::curl {

// Starts libcurl (curl_global_init_mem) with memory functions that overwrite every block with
// zeros before it is freed or moved by a realloc: libcurl builds each request's header lines, a
// credential among them (a password, an API key), in buffers of its own, which it would free as
// they are. Must be libcurl's first global start in the process; answers its code.
CURLcode start_with_wiping_memory();

}  // namespace quillmere::curl
