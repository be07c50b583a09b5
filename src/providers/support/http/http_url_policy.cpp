/*
 * Decides, with libcurl's URL parser, which addresses a request may start at and which redirects
 * it may follow. Both checks first parse their text into an owned handle and throw HttpError when
 * that fails, so they compare the parts libcurl found, not raw text. A redirect is judged by two
 * origin strings, a start address by its scheme and host.
 */
#include <fmt/format.h>

#include <cctype>
#include <string>

#include "providers/support/http/curl_handles.h"
#include "providers/support/http/http_client.h"

namespace quillmere {
namespace {

// A part that libcurl cannot deliver comes back as an empty string; the text it allocates is freed
// once copied into the result.
std::string url_part(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, flags) != CURLUE_OK) return {};
  curl::CurlTextPtr text(raw);
  return text.get();
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Scheme, host (without case) and port (the scheme's own when none is written): what a request's
// secrets and an answer's trust are bound to.
std::string origin(CURLU* url) {
  // CURLU_DEFAULT_PORT supplies the scheme's port, so an https URL without a port and the same one
  // with :443 give equal origins.
  return lower(url_part(url, CURLUPART_SCHEME)) + "://" + lower(url_part(url, CURLUPART_HOST)) + ":" +
         url_part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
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
  // The target starts out as the source because setting a URL on a filled handle resolves a
  // relative location against it: "/b" keeps the host, an absolute location replaces it.
  auto target = parse_url(std::string(from));
  const std::string relative(location);
  if (curl_url_set(target.get(), CURLUPART_URL, relative.c_str(), 0) != CURLUE_OK) {
    throw HttpError(fmt::format("Refusing to follow a redirect to '{}': not a valid URL", relative), false);
  }
  const std::string to = origin(target.get());
  const std::string here = origin(source.get());
  if (to == here) return;
  throw HttpError(fmt::format("Refusing to follow a redirect from {} to {}: another origin", here, to),
                  false);
}

void require_secure_url(std::string_view url) {
  auto parsed = parse_url(std::string(url));
  const std::string scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  if (scheme == "https") return;
  const std::string host = url_part(parsed.get(), CURLUPART_HOST);
  // libcurl returns an IPv6 host with its brackets, hence "[::1]".
  if (scheme == "http" && (host == "127.0.0.1" || host == "[::1]" || host == "localhost")) return;
  throw HttpError(
      fmt::format("Refusing to fetch from {}://{}: only https addresses are allowed", scheme, host), false);
}

}  // namespace quillmere
