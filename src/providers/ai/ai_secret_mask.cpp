/*
 * Keeps credentials out of error text. request_secrets collects them from a request's headers and
 * URL query; mask_ai_secrets then replaces each exact match in a text, followed by anything shaped
 * like a known key format, which also catches keys the request did not carry.
 */
#include "providers/ai/ai_secret_mask.h"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <string_view>

namespace quillmere {
namespace {

constexpr std::string_view kMask = "***";
// Shorter values are no secrets worth a search (and would mask ordinary words).
constexpr std::size_t kShortestSecret = 8;

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The length is taken after leading blanks are dropped: an Authorization value of "Bearer", two
// blanks and "abcdefgh" yields the 8-character abcdefgh, while a 7-character value is ignored.
void add(std::vector<std::string>& secrets, std::string_view value) {
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  if (value.size() >= kShortestSecret) secrets.emplace_back(value);
}

}  // namespace

std::vector<std::string> request_secrets(const HttpRequest& request) {
  std::vector<std::string> secrets;
  for (const HttpHeader& header : request.headers) {
    const std::string name = lower(header.name);
    if (name == "authorization") {
      const auto blank = header.value.find(' ');
      add(secrets, blank == std::string::npos ? std::string_view(header.value)
                                              : std::string_view(header.value).substr(blank + 1));
    } else if (name != "content-type" && name != "accept") {
      // Any other header may be a credential: a custom provider's headers are the user's and
      // sealed as stored, whatever their names.
      add(secrets, header.value);
    }
  }
  const auto query = request.url.find('?');
  if (query != std::string::npos) {
    std::string_view rest = std::string_view(request.url).substr(query + 1);
    while (!rest.empty()) {
      // Without another ampersand amp is npos, so the pair is the whole rest and the loop ends
      // below.
      const auto amp = rest.find('&');
      const std::string_view pair = rest.substr(0, amp);
      const auto eq = pair.find('=');
      if (eq != std::string_view::npos) {
        const std::string name = lower(pair.substr(0, eq));
        if (name == "key" || name == "api_key" || name == "access_token") add(secrets, pair.substr(eq + 1));
      }
      if (amp == std::string_view::npos) break;
      rest.remove_prefix(amp + 1);
    }
  }
  return secrets;
}

std::string mask_ai_secrets(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    // The search resumes after the inserted mask, not inside it. No secret may be empty, since an
    // empty match would be found forever; request_secrets ensures this through its minimum length.
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kMask.size())) {
      text.replace(at, secret.size(), kMask);
    }
  }
  // Static, so the pattern is compiled once, at the first call.
  static const RE2 kKeyShapes(
      R"((sk-[A-Za-z0-9_\-]{16,}|AIza[0-9A-Za-z_\-]{30,}|gh[pousr]_[A-Za-z0-9]{20,}))");
  RE2::GlobalReplace(&text, kKeyShapes, "***");
  return text;
}

}  // namespace quillmere
