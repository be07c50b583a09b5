#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "providers/database/redis/resp/redis_url.h"
#include "providers/database/redis/resp/resp_parser.h"

namespace quillmere {

class RedisConnection;
struct RedisTlsContext;

// PEM texts for a TLS connection: a client identity and the roots to trust.
struct RedisTlsMaterial {
  std::optional<std::string> client_cert_pem;
  std::optional<std::string> client_key_pem;
  std::optional<std::string> ca_pem;
};

// What the connections of one client may cost and how long they wait (RedisConnection).
struct RedisReplyBounds {
  RespLimits limits;
  std::chrono::milliseconds reply_deadline{30000};
};

// What a connection is opened from: the server's address and settings and, for rediss, a TLS
// context built once. Cheap to copy (the context is shared, and used only to start sessions, which
// OpenSSL allows from several threads), so a subscription opens its own connection from a copy.
class RedisClient {
 public:
  // `username`, when not empty, is the login's user name: the connection's own, which its URL may
  // leave out; it replaces the URL's. Throws std::invalid_argument with the reason when the URL is
  // malformed, the material does not parse, or material comes with a redis:// URL.
  RedisClient(const std::string& url, const std::optional<RedisTlsMaterial>& material,
              const std::optional<std::string>& username = std::nullopt, RedisReplyBounds bounds = {});

  const RedisEndpoint& endpoint() const { return endpoint_; }

  // Connects, completes the TLS handshake (SNI, then the chain against the CA or the system
  // store, and the host name or IP, unless "#insecure"), authenticates (HELLO 3 when the URL asks
  // for RESP3, else AUTH) and selects the URL's database, all before `deadline`. Throws
  // RedisClientError: Io for the network, TLS and deadline, Server for a refusal.
  std::unique_ptr<RedisConnection> connect(std::chrono::steady_clock::time_point deadline) const;

 private:
  RedisEndpoint endpoint_;
  RedisReplyBounds bounds_;
  std::shared_ptr<RedisTlsContext> tls_;
};

}  // namespace quillmere
