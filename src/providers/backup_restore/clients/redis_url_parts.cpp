// The Redis engine's reading and writing of connection URLs.
#include <fmt/format.h>

#include "domain/backup_restore/url/with_database.h"
#include "providers/backup_restore/clients/redis.h"

namespace quillmere::redis_backup {
namespace {

// Accepts one leading plus sign and then digits only: "+6380" gives 6380, while "", "63x" and
// "70000" give 6379. The range test inside the loop stops before the value can overflow, however
// long the text is.
std::uint16_t port_or_default(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 6379;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 6379;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return 6379;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

RedisUrlParts parse_redis_url(std::string_view url) {
  RedisUrlParts parts;
  if (url.starts_with("rediss://")) {
    url.remove_prefix(9);
    parts.tls = true;
  } else if (url.starts_with("redis://")) {
    url.remove_prefix(8);
  }
  // The fragment is cut off first, so an "@", ":" or "/" inside it cannot be taken for a
  // separator.
  if (auto hash = url.find('#'); hash != std::string_view::npos) {
    parts.fragment = std::string(url.substr(hash + 1));
    url = url.substr(0, hash);
  }
  // The last "@" ends the login, so a password with a raw "@" stays whole.
  if (auto at = url.rfind('@'); at != std::string_view::npos) {
    std::string_view user_info = url.substr(0, at);
    url = url.substr(at + 1);
    // The first colon splits, so a password may hold more of them. "user:" gives no password;
    // "secret" without a colon is all password.
    if (auto colon = user_info.find(':'); colon != std::string_view::npos) {
      if (colon + 1 < user_info.size()) parts.password = std::string(user_info.substr(colon + 1));
    } else {
      parts.password = std::string(user_info);
    }
  }
  url = url.substr(0, url.find('/'));
  if (auto colon = url.rfind(':'); colon != std::string_view::npos) {
    parts.host = std::string(url.substr(0, colon));
    parts.port = port_or_default(url.substr(colon + 1));
  } else {
    parts.host = std::string(url);
  }
  return parts;
}

std::string build_redis_url(const RedisUrlParts& parts, std::uint8_t database) {
  std::string url = parts.tls ? "rediss://" : "redis://";
  // The password is already encoded; only the username is encoded here.
  if (parts.password) {
    if (parts.username) url += percent_encode_unreserved(*parts.username);
    url += ":" + *parts.password + "@";
  }
  url += fmt::format("{}:{}/{}", parts.host, parts.port, database);
  if (parts.fragment) url += "#" + *parts.fragment;
  return url;
}

}  // namespace quillmere::redis_backup
