#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace quillmere {

// Why a Redis client call failed. Dropped connections and I/O faults (a malformed or over-limit
// reply counts as one: the stream is unusable) stay apart from the server's own error replies.
enum class RedisFailure : std::uint8_t {
  Io,      // the connection was dropped, an I/O or TLS fault, a broken reply, a deadline passed
  Server,  // the server answered with an error reply
  Reply,   // the reply arrived but is not of the shape the caller reads
  // The connection's interrupt ended the call (a cancel); the connection is closed.
  Cancelled,
  // The reply held a value over the connection's value cap; it was read past, the connection
  // stays usable.
  ValueCap,
};

class RedisClientError : public std::runtime_error {
 public:
  RedisClientError(RedisFailure failure, const std::string& text)
      : std::runtime_error(text), failure_(failure) {}
  RedisFailure failure() const { return failure_; }
  bool connection_lost() const { return failure_ == RedisFailure::Io; }

 private:
  RedisFailure failure_;
};

}  // namespace quillmere
