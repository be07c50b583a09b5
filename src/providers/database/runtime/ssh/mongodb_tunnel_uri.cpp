#include "providers/database/runtime/ssh/mongodb_tunnel_uri.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "support/crypto/secret_text.h"
#include "support/error/app_error.h"
#include "support/sql/unicode_whitespace.h"

namespace quillmere {

namespace {

[[noreturn]] void fail(std::string message) { throw AppError(AppErrorKind::SSH_001, std::move(message)); }

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Decimal digits with an optional leading "+", fitting in 16 bits.
std::optional<std::uint16_t> port_of(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

MongoUriParts::~MongoUriParts() {
  if (user_info) wipe_text(*user_info);
  wipe_text(rest);
}

MongoUriParts split_mongodb_uri(const std::string& uri) {
  if (starts_with(uri, "mongodb+srv://")) {
    fail("SSH tunnel does not support mongodb+srv:// URIs - use mongodb:// with an explicit host:port");
  }
  constexpr std::string_view kScheme = "mongodb://";
  if (!starts_with(uri, kScheme)) fail("not a mongodb:// connection string");
  const std::string_view after = std::string_view(uri).substr(kScheme.size());
  const auto end = std::min(after.find_first_of("/?"), after.size());
  const std::string_view authority = after.substr(0, end);
  MongoUriParts parts;
  parts.rest = std::string(after.substr(end));
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) {
    parts.hosts = std::string(authority);
  } else {
    parts.user_info.emplace(authority.substr(0, at));
    parts.hosts = std::string(authority.substr(at + 1));
  }
  return parts;
}

MongoTunnelTarget mongodb_tunnel_target(const MongoUriParts& parts) {
  std::string_view first = std::string_view(parts.hosts).substr(0, parts.hosts.find(','));
  first = trim_unicode_whitespace(first);
  if (first.empty()) fail("mongodb:// URI has no host");
  MongoTunnelTarget target;
  if (first.front() == '[') {
    const auto close = first.find(']');
    target.host =
        std::string(first.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    if (close != std::string_view::npos && first.substr(close + 1, 1) == ":") {
      target.port = port_of(first.substr(close + 2)).value_or(27017);
    }
    return target;
  }
  const auto colon = first.rfind(':');
  const auto port = colon == std::string_view::npos ? std::nullopt : port_of(first.substr(colon + 1));
  if (!port) {
    target.host = std::string(first);
    return target;
  }
  target.host = std::string(first.substr(0, colon));
  target.port = *port;
  return target;
}

std::string rewrite_mongodb_uri(const MongoUriParts& parts, const std::string& local_host,
                                std::uint16_t local_port) {
  const auto question = parts.rest.find('?');
  std::string path = parts.rest.substr(0, question);
  std::vector<std::string> params;
  if (question != std::string::npos && question + 1 < parts.rest.size()) {
    const std::string query = parts.rest.substr(question + 1);
    for (std::size_t start = 0;;) {
      const auto amp = query.find('&', start);
      params.push_back(query.substr(start, amp == std::string::npos ? std::string::npos : amp - start));
      if (amp == std::string::npos) break;
      start = amp + 1;
    }
  }
  std::erase_if(params, [](const std::string& p) { return starts_with(p, "replicaSet="); });
  bool direct = false;
  for (auto& p : params) {
    if (starts_with(p, "directConnection=")) {
      p = "directConnection=true";
      direct = true;
      break;
    }
  }
  if (!direct) params.emplace_back("directConnection=true");
  // Written into one buffer of its final size: the user information (the password) is copied
  // once, into the answer, and into no temporary or outgrown buffer.
  const std::string address = local_host + ":" + std::to_string(local_port);
  std::size_t size = 10 + address.size() + std::max<std::size_t>(path.size(), 1) + 1;
  if (parts.user_info) size += parts.user_info->size() + 1;
  for (const auto& p : params) size += p.size() + 1;
  std::string uri;
  uri.reserve(size);
  uri += "mongodb://";
  if (parts.user_info && !parts.user_info->empty()) {
    uri += *parts.user_info;
    uri += '@';
  }
  uri += address;
  uri += path.empty() ? std::string_view("/") : std::string_view(path);
  uri += '?';
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (i) uri += '&';
    uri += params[i];
  }
  return uri;
}

}  // namespace quillmere
