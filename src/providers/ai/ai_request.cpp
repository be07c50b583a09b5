#include "providers/ai/ai_request.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace quillmere {
namespace {

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

HttpRequest ai_request(std::string method, std::string url, std::vector<HttpHeader> headers,
                       const std::vector<HttpHeader>& defaults) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers = std::move(headers);
  // Keys travel in headers (x-api-key, x-goog-api-key, custom ones) that libcurl would pass on to
  // whatever host a redirect names; an API that answers with a redirect gets it reported instead.
  request.follow_redirects = false;
  const std::size_t own = request.headers.size();
  for (const auto& header : defaults) {
    const auto end = request.headers.begin() + static_cast<std::ptrdiff_t>(own);
    if (std::none_of(request.headers.begin(), end,
                     [&](const HttpHeader& h) { return same_name(h.name, header.name); })) {
      request.headers.push_back(header);
    }
  }
  return request;
}

std::string status_message(std::string_view prefix, int status, std::string_view body) {
  return fmt::format("{} ({}): {}", prefix, http_status_text(status), body);
}

}  // namespace quillmere
