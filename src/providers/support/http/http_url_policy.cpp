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

curl::CurlUrlPtr parse_url(const std::string& text) {
  curl::CurlUrlPtr parsed(curl_url());
  if (!parsed) throw HttpError("Out of memory parsing a URL", false);
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    throw HttpError(fmt::format("Not a valid absolute URL: '{}'", text), false);
  }
  return parsed;
}

}  // namespace

void require_redirect_allowed(std::string_view from, std::string_view location) {
  auto source = parse_url(std::string(from));
  auto target = parse_url(std::string(from));
  const std::string relative(location);
  if (curl_url_set(target.get(), CURLUPART_URL, relative.c_str(), 0) != CURLUE_OK) {
    throw HttpError(fmt::format("Refusing to follow a redirect to '{}': not a valid URL", relative), false);
  }
  const std::string scheme = url_part(target.get(), CURLUPART_SCHEME);
  const std::string host = url_part(target.get(), CURLUPART_HOST);
  const std::string from_scheme = url_part(source.get(), CURLUPART_SCHEME);
  if (from_scheme == "https" ? scheme == "https"
                             : scheme == from_scheme && host == url_part(source.get(), CURLUPART_HOST)) {
    return;
  }
  throw HttpError(fmt::format("Refusing to follow a redirect from {}://{} to {}://{}", from_scheme,
                              url_part(source.get(), CURLUPART_HOST), scheme, host),
                  false);
}

void require_secure_url(std::string_view url) {
  auto parsed = parse_url(std::string(url));
  const std::string scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  if (scheme == "https") return;
  const std::string host = url_part(parsed.get(), CURLUPART_HOST);
  if (scheme == "http" && (host == "127.0.0.1" || host == "[::1]" || host == "localhost")) return;
  throw HttpError(
      fmt::format("Refusing to fetch from {}://{}: only https addresses are allowed", scheme, host), false);
}

}  // namespace quillmere
