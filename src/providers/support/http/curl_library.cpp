// libcurl, loaded on the first HTTP request of a run.

#include "providers/support/http/curl_library.h"

#include "support/runtime/deferred_library.h"

// Every function of libcurl.so.4 the program calls.
#define QM_LIBCURL_FUNCTIONS(X) \
  X(curl_easy_cleanup)          \
  X(curl_easy_getinfo)          \
  X(curl_easy_init)             \
  X(curl_easy_perform)          \
  X(curl_easy_setopt)           \
  X(curl_easy_strerror)         \
  X(curl_free)                  \
  X(curl_global_init_mem)       \
  X(curl_share_cleanup)         \
  X(curl_share_init)            \
  X(curl_share_setopt)          \
  X(curl_slist_append)          \
  X(curl_slist_free_all)        \
  X(curl_url)                   \
  X(curl_url_cleanup)           \
  X(curl_url_get)               \
  X(curl_url_set)

namespace quillmere {

QM_DEFERRED_LIBRARY("libcurl.so.4", "libcurl4", QM_LIBCURL_FUNCTIONS, nullptr, load_libcurl)

}  // namespace quillmere
