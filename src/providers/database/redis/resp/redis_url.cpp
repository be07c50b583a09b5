#include "providers/database/redis/resp/redis_url.h"

#include <charconv>
#include <stdexcept>

#include "support/text/percent_decode.h"

namespace quillmere {
namespace {

std::string percent_decode(std::string_view text, const char* part) {
  std::optional<std::string> decoded = percent_decode_strict(text);
  if (!decoded) throw std::invalid_argument(std::string("bad percent escape in the ") + part);
  return std::move(*decoded);
}

// True when the whole text is a number that fits T: "12x", an empty text, or 70000 for a 16-bit
// port give false. After "12x" `value` already holds 12, so a caller must not use it on false.
template <typename T>
bool read_number(std::string_view text, T& value) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
}

}  // namespace

RedisEndpoint parse_redis_url(const std::string& url) {
  RedisEndpoint endpoint;
  std::string_view rest(url);
  if (rest.starts_with("redis://")) {
    rest.remove_prefix(8);
  } else if (rest.starts_with("rediss://")) {
    rest.remove_prefix(9);
    endpoint.tls = true;
  } else {
    throw std::invalid_argument("the URL must begin with redis:// or rediss://");
  }

  // Cut before the query is read: otherwise "?protocol=resp3#insecure" would yield the parameter
  // "protocol=resp3#insecure", which matches neither protocol.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    const std::string_view fragment = rest.substr(hash + 1);
    if (fragment != "insecure")
      throw std::invalid_argument("unknown URL fragment '#" + std::string(fragment) + "'");
    endpoint.insecure = true;
    rest = rest.substr(0, hash);
  }
  if (const std::size_t query = rest.find('?'); query != std::string_view::npos) {
    std::string_view params = rest.substr(query + 1);
    rest = rest.substr(0, query);
    while (!params.empty()) {
      const std::size_t amp = params.find('&');
      const std::string_view param = params.substr(0, amp);
      // Without a further '&' the list becomes empty and the loop ends. Empty parameters, as in
      // "a&&b", are skipped, and of two protocol parameters the later one wins.
      params = amp == std::string_view::npos ? std::string_view{} : params.substr(amp + 1);
      if (param == "protocol=resp3") {
        endpoint.resp3 = true;
      } else if (param == "protocol=resp2") {
        endpoint.resp3 = false;
      } else if (!param.empty()) {
        throw std::invalid_argument("unknown URL parameter '" +
                                    std::string(param.substr(0, param.find('='))) + "'");
      }
    }
  }

  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) {
    const std::string_view path = rest.substr(slash + 1);
    if (!path.empty() && !read_number(path, endpoint.database)) {
      throw std::invalid_argument("the database in the URL path must be a number");
    }
  }

  // The last '@' ends the user information and the first ':' inside it splits it, so
  // "u:a:b@c@host" gives the user "u" and the password "a:b@c".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    const std::size_t colon = userinfo.find(':');
    if (colon == std::string_view::npos) {
      if (!userinfo.empty()) endpoint.password = percent_decode(userinfo, "password");
    } else {
      // ":pw@host" leaves the user name unset, while "u:@host" sets a password that is present but
      // empty.
      if (colon > 0) endpoint.username = percent_decode(userinfo.substr(0, colon), "user name");
      endpoint.password = percent_decode(userinfo.substr(colon + 1), "password");
    }
  }

  std::string_view port_text;
  // Brackets keep an IPv6 address's own colons out of the port search: in "[::1]:6380" the ']' is
  // at 4, so the host is "::1" and the port text "6380".
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) throw std::invalid_argument("unclosed '[' in the host");
    endpoint.host.assign(authority.substr(1, close - 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') throw std::invalid_argument("unexpected text after the host");
      port_text = after.substr(1);
    }
  } else {
    const std::size_t colon = authority.rfind(':');
    endpoint.host.assign(authority.substr(0, colon));
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
  }
  if (endpoint.host.empty()) throw std::invalid_argument("the URL names no host");
  // An empty port text, as in "host:", keeps the default. Zero parses as a number, so it needs its
  // own test.
  if (!port_text.empty() && (!read_number(port_text, endpoint.port) || endpoint.port == 0)) {
    throw std::invalid_argument("the port must be a number from 1 to 65535");
  }
  return endpoint;
}

}  // namespace quillmere
