#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillmere {

// Where and how to reach one Redis server, read from a redis:// or rediss:// URL.
struct RedisEndpoint {
  std::string host;
  std::uint16_t port = 6379;
  bool tls = false;
  std::optional<std::string> username;
  std::optional<std::string> password;
  // The logical database the connection selects once authenticated.
  std::uint64_t database = 0;
  // "?protocol=resp3": the connection asks for RESP3 with HELLO 3.
  bool resp3 = false;
  // "#insecure": TLS without checking the server's certificate.
  bool insecure = false;
};

// Reads "redis[s]://[[user]:password@]host[:port][/db][?protocol=resp2|resp3][#insecure]".
// A lone user information without a colon is the password. Percent escapes are decoded in the
// user information. Throws std::invalid_argument naming what is wrong (never the password).
RedisEndpoint parse_redis_url(const std::string& url);

}  // namespace quillmere
