#pragma once

// Asio and its TLS stream stay inside the client's own sources.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "providers/database/redis/resp/redis_connection.h"
#include "providers/database/redis/resp/resp_parser.h"

namespace quillmere {

struct RedisTlsContext {
  boost::asio::ssl::context context{boost::asio::ssl::context::tls_client};
};

struct RedisConnection::Impl {
  using Clock = RedisConnection::Clock;

  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket{io};
  std::unique_ptr<boost::asio::ssl::stream<boost::asio::ip::tcp::socket&>> tls;
  RespParser parser;
  bool open = false;
  std::shared_ptr<RedisInterrupt> interrupt = std::make_shared<RedisInterrupt>();
  // The wait for a reply to begin, and for each further piece, when a call gives no deadline.
  std::chrono::milliseconds reply_deadline{30000};

  explicit Impl(RespLimits limits = {}) : parser(limits) {}

  // Connects the socket and, with `tls_context`, completes the handshake checking `host`.
  void connect(const std::string& host, std::uint16_t port, RedisTlsContext* tls_context, bool verify,
               std::optional<Clock::time_point> deadline);
  void write_all(const std::string& bytes, std::optional<Clock::time_point> deadline);
  // Reads more bytes into the parser: false when the deadline passed first.
  bool read_some(std::optional<Clock::time_point> deadline);
  // Closes the connection and throws RedisClientError: Cancelled when the interrupt fired, else
  // Io with `text`.
  [[noreturn]] void fail_io(const std::string& text);
  void close();
};

}  // namespace quillmere
