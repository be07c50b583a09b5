/*
 * Loads libcurl and then starts it with the wiping allocators; the load comes first because the
 * start is itself a libcurl call.
 */
#include "providers/support/http/curl_wiping_memory.h"

#include "providers/support/http/curl_library.h"
#include "support/crypto/wiping_memory.h"

namespace quillmere::curl {

CURLcode start_with_wiping_memory() {
  load_libcurl();
  return curl_global_init_mem(CURL_GLOBAL_DEFAULT, wiping_malloc, wiping_free, wiping_realloc, wiping_strdup,
                              wiping_calloc);
}

}  // namespace quillmere::curl
