#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "providers/database/redis/resp/resp_value.h"

namespace quillmere {

// The bytes from the server are not RESP, or exceed a limit. The stream cannot be resynchronised:
// the connection that read them must be closed.
class RespProtocolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A reply held a string longer than the value cap. The reply was read to its end and the string's
// bytes passed over unkept, so the stream stays in step and the connection usable.
class RespValueCapError : public std::runtime_error {
 public:
  explicit RespValueCapError(std::size_t cap)
      : std::runtime_error("a value of the reply is longer than " + std::to_string(cap) + " bytes"),
        cap_(cap) {}
  std::size_t cap() const { return cap_; }

 private:
  std::size_t cap_;
};

// Bounds on what one reply may claim and cost, so a hostile or broken server cannot make the
// client nest without end, reserve memory for elements it never sends, or grow without bound.
struct RespLimits {
  // Aggregates open at once. Scripts can return deeply nested tables; 512 is far above any
  // real reply.
  std::size_t max_depth = 512;
  // One string or line; Redis's own proto-max-bulk-len default.
  std::size_t max_bulk_bytes = 512u * 1024u * 1024u;
  // One string kept: a longer one (up to max_bulk_bytes) is read past, and its reply answered as
  // RespValueCapError once it has been read whole.
  std::size_t max_value_bytes = max_bulk_bytes;
  // Values in one whole reply, at every level (a map counts keys and values).
  std::size_t max_elements = 1u << 26;
  // What one whole reply costs in memory once parsed: each value's own size and its bytes.
  std::size_t max_reply_bytes = std::size_t{2} << 30;
};

// An incremental reader of RESP2 and RESP3 replies. Bytes arrive in any pieces through feed();
// next() answers each reply once it is complete. The nesting is kept on an explicit stack, so
// depth costs no call stack. Not thread-safe; one per connection.
class RespParser {
 public:
  explicit RespParser(RespLimits limits = {});

  void feed(std::string_view bytes);
  // The next complete reply, or none until more bytes arrive. Throws RespProtocolError, after
  // which the parser is unusable, and RespValueCapError, after which it reads the next reply.
  std::optional<RespValue> next();
  // No reply is partly read and no byte waits.
  bool idle() const { return stack_.empty() && pos_ == buffer_.size() && !passing_; }
  // The memory a value is counted as by max_reply_bytes.
  static std::size_t cost_of(std::size_t text_bytes) { return sizeof(RespValue) + text_bytes; }

 private:
  struct Frame {
    RespValue value;
    std::size_t remaining;
  };

  // Reads one element at pos_: true when it was consumed (a scalar is in `out`, or an aggregate
  // was opened and `opened` is set); false when more bytes are needed.
  bool read_element(RespValue& out, bool& opened);
  // Hands a finished value to the open aggregate, closing every aggregate it completes. Answers
  // the whole reply when the outermost one is complete.
  std::optional<RespValue> deliver(RespValue value);
  void open_aggregate(RespType type, std::size_t count);
  // Counts one more value of the current reply against the limits.
  void charge(std::size_t text_bytes);

  RespLimits limits_;
  std::string buffer_;
  std::size_t pos_ = 0;
  // Where the search for the current line's end resumes: the bytes before it hold no CRLF, so an
  // unterminated line arriving in pieces is searched once, not once per piece.
  std::size_t scan_from_ = 0;
  std::vector<Frame> stack_;
  // The current reply's values and cost so far.
  std::size_t reply_elements_ = 0;
  std::size_t reply_cost_ = 0;
  // Passes over the string being skipped: true once its bytes and its CRLF are behind.
  bool pass_over();

  // A string over the value cap being passed over, the bytes of it still to come (its CRLF is
  // checked after them), and whether the current reply held one.
  bool passing_ = false;
  std::size_t skipping_ = 0;
  bool over_value_cap_ = false;
};

}  // namespace quillmere
