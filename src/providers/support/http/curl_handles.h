#pragma once

// Internal to the HTTP client: the libcurl handles it owns. Includes curl.h, so keep it out of
// shared headers.

#include <curl/curl.h>

#include <memory>

namespace quillmere::curl {

struct EasyDeleter {
  void operator()(CURL* handle) const {
    if (handle) curl_easy_cleanup(handle);
  }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const {
    if (list) curl_slist_free_all(list);
  }
};
struct UrlDeleter {
  void operator()(CURLU* url) const {
    if (url) curl_url_cleanup(url);
  }
};
struct TextDeleter {
  void operator()(char* text) const {
    if (text) curl_free(text);
  }
};

struct ShareDeleter {
  void operator()(CURLSH* share) const {
    if (share) curl_share_cleanup(share);
  }
};

using CurlPtr = std::unique_ptr<CURL, EasyDeleter>;
using CurlSharePtr = std::unique_ptr<CURLSH, ShareDeleter>;
using CurlSlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;
using CurlUrlPtr = std::unique_ptr<CURLU, UrlDeleter>;
using CurlTextPtr = std::unique_ptr<char, TextDeleter>;

// A new easy handle; libcurl's process-wide set-up runs once, before the first.
CurlPtr new_easy_handle();

}  // namespace quillmere::curl
