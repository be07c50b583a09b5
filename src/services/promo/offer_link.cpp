#include "services/promo/offer_link.h"

#include <idn2.h>

#include <memory>
#include <optional>
#include <string>

#include "services/promo/idn2_library.h"
#include "support/text/percent_decode.h"

namespace quillmere {
namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The text the parser walks: C0 controls and spaces cut from both ends, tabs and line breaks
// removed from anywhere.
std::string prepared_input(std::string_view url) {
  std::size_t begin = 0, end = url.size();
  while (begin < end && static_cast<unsigned char>(url[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(url[end - 1]) <= 0x20) --end;
  std::string out;
  for (const char c : url.substr(begin, end - begin)) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

// A port is empty or decimal digits up to 65535.
bool valid_port(std::string_view port) {
  unsigned long value = 0;
  for (const char c : port) {
    if (!is_ascii_digit(c)) return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
    if (value > 65535) return false;
  }
  return true;
}

struct IdnFree {
  void operator()(char* text) const { idn2_free(text); }
};

// The domain-to-ASCII step: ASCII names are lower-cased; others go through the international
// mapping (non-transitional, as browsers do). Nothing when the name is refused.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = true;
  for (const char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::string out;
  if (ascii) {
    for (const char c : domain) out.push_back(ascii_lower(c));
  } else {
    load_libidn2();
    char* raw = nullptr;
    if (idn2_to_ascii_8z(domain.c_str(), &raw, IDN2_NONTRANSITIONAL) != IDN2_OK) return std::nullopt;
    std::unique_ptr<char, IdnFree> held(raw);
    out = held.get();
  }
  if (out.empty()) return std::nullopt;
  // Forbidden domain code points.
  for (const char c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F ||
        std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos) {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace

bool offer_link_on_site(std::string_view url, std::string_view site_host) {
  const std::string input = prepared_input(url);
  // Scheme: a letter, then letters, digits, "+", "-" and "." up to the colon.
  if (input.empty() || !is_ascii_alpha(input[0])) return false;
  std::size_t pos = 0;
  std::string scheme;
  while (pos < input.size() && input[pos] != ':') {
    const char c = input[pos];
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return false;
    scheme.push_back(ascii_lower(c));
    ++pos;
  }
  if (pos == input.size() || scheme != "https") return false;
  ++pos;
  // A special scheme skips every slash and backslash before its authority.
  while (pos < input.size() && (input[pos] == '/' || input[pos] == '\\')) ++pos;
  std::size_t end = pos;
  while (end < input.size() && std::string_view("/\\?#").find(input[end]) == std::string_view::npos) ++end;
  std::string_view authority = std::string_view(input).substr(pos, end - pos);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
    if (authority.empty()) return false;
  }
  // Host and port split at the first colon outside brackets.
  std::size_t colon = std::string_view::npos;
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      colon = i;
      break;
    }
  }
  const std::string_view host = authority.substr(0, colon);
  if (host.empty()) return false;
  if (colon != std::string_view::npos && !valid_port(authority.substr(colon + 1))) return false;
  // An IPv6 address never names the site.
  if (host.front() == '[') return false;
  const auto ascii = domain_to_ascii(percent_decode(host));
  return ascii && *ascii == site_host;
}

}  // namespace quillmere
