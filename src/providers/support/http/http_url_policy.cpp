#include <fmt/format.h>

#include <string>

#include "providers/support/http/curl_handles.h"
#include "providers/support/http/http_client.h"

namespace quillmere {
namespace {

std::string url_part(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK) return {};
  curl::CurlTextPtr text(raw);
  return text.get();
}

}  // namespace

void require_secure_url(std::string_view url) {
  curl::CurlUrlPtr parsed(curl_url());
  if (!parsed) throw HttpError("Out of memory parsing a URL", false);
  const std::string text(url);
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    throw HttpError(fmt::format("Not a valid absolute URL: '{}'", text), false);
  }
  const std::string scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  if (scheme == "https") return;
  const std::string host = url_part(parsed.get(), CURLUPART_HOST);
  if (scheme == "http" && (host == "127.0.0.1" || host == "[::1]" || host == "localhost")) return;
  throw HttpError(
      fmt::format("Refusing to fetch from {}://{}: only https addresses are allowed", scheme, host), false);
}

}  // namespace quillmere
