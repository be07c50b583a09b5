#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "providers/database/redis/resp/resp_encoder.h"
#include "providers/database/redis/resp/resp_value.h"

namespace quillmere {

// Stops one connection's blocked call from another thread: the socket is shut down (not closed,
// so its descriptor cannot be reused meanwhile), the call fails with RedisFailure::Cancelled and
// the connection is closed. Shared between the connection and whoever may cancel it; firing it
// after the connection closed does nothing.
class RedisInterrupt {
 public:
  void fire();
  bool fired() const;

 private:
  friend class RedisConnection;
  mutable std::mutex mutex_;
  int descriptor_ = -1;
  bool fired_ = false;
};

// One synchronous connection to a Redis server, over TCP or TLS. Every call blocks the calling
// thread until the server has answered or its wait ends. Not thread-safe: the owner serialises
// calls (the provider's connection lock); only the interrupt may be fired from elsewhere. After
// an I/O failure, a protocol error or an interrupt the connection is closed and every later call
// throws RedisClientError(Io).
//
// Waits: a call given a deadline must have its whole answer before it. A call without one
// (command(), each reply of pipeline()) must have its whole reply within `reply_deadline` (the
// connection's setting) of its request; a user's command waits for its reply to begin as its
// caller says, and then as long as `reply_deadline` again for each further piece. A reply cut
// off by its wait ends the connection.
// Push frames (RESP3 out-of-band data such as tracking invalidations) are never a command's
// reply: command() and pipeline() set them aside.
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
  // A command the user typed, which may rightly wait long (a blocking pop, a script): its reply
  // may begin as late as `first_byte` (none: no bound; the interrupt ends the wait), and then must
  // not stall. Error replies are kept as values.
  RespValue user_command(const RespCommand& command, std::optional<Clock::time_point> first_byte);
  // Sends every command in one write, then reads one reply each, in order. Error replies are
  // kept as values, so the caller sees which command failed.
  std::vector<RespValue> pipeline(const std::vector<RespCommand>& commands,
                                  std::optional<Clock::time_point> deadline = std::nullopt);
  // The same for `count` commands the caller has encoded (resp_encode_command) into `encoded`.
  std::vector<RespValue> pipeline_encoded(const std::string& encoded, std::size_t count,
                                          std::optional<Clock::time_point> deadline = std::nullopt);
  void send(const RespCommand& command, std::optional<Clock::time_point> deadline = std::nullopt);
  // The next frame, pushes included, or none when `timeout` passes first; a timeout leaves the
  // connection usable (bytes already received stay buffered for the next read).
  std::optional<RespValue> read(std::optional<std::chrono::milliseconds> timeout);
  // Reads one frame, pushes included, before `deadline`; throws RedisClientError(Io) when it
  // passes.
  RespValue read_until(std::optional<Clock::time_point> deadline);
  // Open and not interrupted.
  bool is_open() const;
  const std::shared_ptr<RedisInterrupt>& interrupt() const;

 private:
  // One reply, push frames set aside, within the waits described above; with
  // `wait_from_first_read`, it may begin as late as the reply deadline after it is first waited
  // for (`first_byte` is not used).
  RespValue reply(std::optional<Clock::time_point> first_byte, bool stall_bounded,
                  bool wait_from_first_read = false);

  std::unique_ptr<Impl> impl_;
};

}  // namespace quillmere
