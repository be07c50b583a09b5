#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "providers/database/redis/resp/resp_encoder.h"
#include "providers/database/redis/resp/resp_value.h"

namespace quillmere {

// One synchronous connection to a Redis server, over TCP or TLS. Every call blocks the calling
// thread until the server has answered or the deadline passes. Not thread-safe: the owner
// serialises calls (the provider's connection lock). After an I/O failure the connection is
// closed and every later call throws RedisClientError(Io).
class RedisConnection {
 public:
  using Clock = std::chrono::steady_clock;
  struct Impl;

  explicit RedisConnection(std::unique_ptr<Impl> impl);
  ~RedisConnection();
  RedisConnection(const RedisConnection&) = delete;
  RedisConnection& operator=(const RedisConnection&) = delete;

  // Sends one command and reads its reply; an error reply throws RedisClientError(Server).
  RespValue command(const RespCommand& command, std::optional<Clock::time_point> deadline = std::nullopt);
  // Sends every command in one write, then reads one reply each, in order. Error replies are
  // kept as values, so the caller sees which command failed.
  std::vector<RespValue> pipeline(const std::vector<RespCommand>& commands,
                                  std::optional<Clock::time_point> deadline = std::nullopt);
  void send(const RespCommand& command, std::optional<Clock::time_point> deadline = std::nullopt);
  // The next reply, or none when `timeout` passes first; a timeout leaves the connection usable
  // (bytes already received stay buffered for the next read).
  std::optional<RespValue> read(std::optional<std::chrono::milliseconds> timeout);
  // Reads one reply before `deadline`; throws RedisClientError(Io) when it passes.
  RespValue read_until(std::optional<Clock::time_point> deadline);
  bool is_open() const;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillmere
