/*
 * Cuts a stream of RESP bytes into whole replies, however the bytes are split between reads.
 * feed() appends to one buffer; next() reads one element at a time and passes it to deliver(),
 * which fills the innermost open aggregate on an explicit stack and yields a value once that stack
 * is empty. When the bytes run out, next() returns nothing and the position, stack and counters
 * wait for the next feed(). A RespProtocolError leaves that state in mid-reply, so parsing cannot
 * resume after it; a RespValueCapError is thrown once the whole reply is consumed, so next() can
 * go on with the following one.
 */
#include "providers/database/redis/resp/resp_parser.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace quillmere {
namespace {

[[noreturn]] void fail(const std::string& what) {
  throw RespProtocolError("invalid reply from the server: " + what);
}

// At most this much of a refused line is quoted in the error.
constexpr std::size_t kQuoted = 40;

std::string excerpt(std::string_view text) {
  return "'" + std::string(text.substr(0, kQuoted)) + (text.size() > kQuoted ? "...'" : "'");
}

// Reads integers and also the lengths of bulk strings and aggregates. The whole text must be used
// up, and a number too large for 64 bits gets its own message.
std::int64_t parse_integer(std::string_view text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec == std::errc::result_out_of_range) fail("integer " + excerpt(text) + " out of the 64-bit range");
  if (text.empty() || ec != std::errc() || ptr != end) fail("bad integer " + excerpt(text));
  return value;
}

double parse_double(std::string_view text) {
  if (text == "inf" || text == "+inf") return std::numeric_limits<double>::infinity();
  if (text == "-inf") return -std::numeric_limits<double>::infinity();
  if (text == "nan" || text == "-nan") return std::numeric_limits<double>::quiet_NaN();
  // strtod needs a terminating NUL, which a view into the buffer lacks; without the copy it could
  // read on past the line.
  const std::string copy(text);
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(copy.c_str(), &end);
  if (copy.empty() || end != copy.c_str() + copy.size()) fail("bad double " + excerpt(copy));
  return value;
}

// Allows one sign and needs at least one digit, so "-" alone is refused. The number may exceed 64
// bits, so the caller keeps it as text.
bool is_big_number(std::string_view text) {
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

RespParser::RespParser(RespLimits limits) : limits_(limits) {}

void RespParser::feed(std::string_view bytes) {
  // Drop what was consumed once it is most of the buffer, so memory follows the unread part.
  if (pos_ > 4096 && pos_ * 2 > buffer_.size()) {
    buffer_.erase(0, pos_);
    // The scan position is an index into the same buffer and must shift with it; it may lag behind
    // pos_, hence the clamp to 0.
    scan_from_ = scan_from_ > pos_ ? scan_from_ - pos_ : 0;
    pos_ = 0;
  }
  buffer_.append(bytes);
}

// Counts one element against the limits of the current reply, nested ones and the aggregates
// themselves included. The totals run until next() completes a top-level value, so many small
// values are bounded as well as a few large ones.
void RespParser::charge(std::size_t text_bytes) {
  if (++reply_elements_ > limits_.max_elements) {
    fail("reply of more than " + std::to_string(limits_.max_elements) + " values over the limit");
  }
  reply_cost_ += cost_of(text_bytes);
  if (reply_cost_ > limits_.max_reply_bytes) {
    fail("reply costing more than " + std::to_string(limits_.max_reply_bytes) + " bytes over the limit");
  }
}

void RespParser::open_aggregate(RespType type, std::size_t count) {
  if (stack_.size() >= limits_.max_depth) {
    fail("reply too deep (more than " + std::to_string(limits_.max_depth) + " nested aggregates)");
  }
  Frame frame{RespValue{}, count};
  frame.value.type = type;
  // Reserve only a little: the count is the server's claim, not bytes received.
  frame.value.elements.reserve(count < 1024 ? count : 1024);
  stack_.push_back(std::move(frame));
}

// Reads one scalar or one aggregate header at pos_. False means more bytes are needed: pos_ then
// still points at the type byte, so the element is read afresh next time, except for an oversized
// bulk string, whose progress is kept in skipping_. `opened` tells that an aggregate was pushed on
// the stack and `out` holds nothing to deliver.
bool RespParser::read_element(RespValue& out, bool& opened) {
  opened = false;
  // Resumes where the last search stopped, so a long line arriving in pieces is not searched from
  // its start each time. After "+OK\r" the scan position is 3, and a following "\n" completes the
  // match there.
  const std::size_t eol = buffer_.find("\r\n", scan_from_ > pos_ ? scan_from_ : pos_);
  if (eol == std::string::npos) {
    // The last byte may be the CR of a CRLF still to come.
    scan_from_ = buffer_.size() > pos_ ? buffer_.size() - 1 : pos_;
    if (buffer_.size() - pos_ > limits_.max_bulk_bytes) {
      fail("line of more than " + std::to_string(limits_.max_bulk_bytes) + " bytes without its line end");
    }
    return false;
  }
  if (eol == pos_) fail("empty line where a type byte was due");
  const char marker = buffer_[pos_];
  const std::string_view line(buffer_.data() + pos_ + 1, eol - pos_ - 1);
  const std::size_t after_line = eol + 2;

  auto aggregate_count = [&](std::size_t per_element) -> std::optional<std::size_t> {
    const std::int64_t count = parse_integer(line);
    if (count == -1 && (marker == '*' || marker == '>')) return std::nullopt;
    if (count < 0) fail("negative length " + std::to_string(count));
    // Dividing the remaining allowance, rather than multiplying the count, avoids overflow. With a
    // limit of 10 and 4 values already counted, a map may claim (10 - 4) / 2 = 3 pairs; the map
    // itself is counted later by charge().
    if (static_cast<std::uint64_t>(count) > (limits_.max_elements - reply_elements_) / per_element) {
      fail("aggregate of " + std::to_string(count) + " elements over the limit of " +
           std::to_string(limits_.max_elements) + " values");
    }
    return static_cast<std::size_t>(count) * per_element;
  };

  switch (marker) {
    case '+':
    case '-':
      out = RespValue{};
      out.type = marker == '+' ? RespType::Simple : RespType::Error;
      out.text.assign(line);
      pos_ = after_line;
      return true;
    case ':':
      out = RespValue{};
      out.type = RespType::Integer;
      out.integer = parse_integer(line);
      pos_ = after_line;
      return true;
    case ',':
      out = RespValue{};
      out.type = RespType::Double;
      out.number = parse_double(line);
      pos_ = after_line;
      return true;
    case '#':
      if (line != "t" && line != "f") fail("bad boolean " + excerpt(line));
      out = RespValue{};
      out.type = RespType::Boolean;
      out.boolean = line == "t";
      pos_ = after_line;
      return true;
    case '_':
      if (!line.empty()) fail("bad null " + excerpt(line));
      out = RespValue{};
      pos_ = after_line;
      return true;
    case '(':
      if (!is_big_number(line)) fail("bad big number " + excerpt(line));
      out = RespValue{};
      out.type = RespType::BigNumber;
      out.text.assign(line);
      pos_ = after_line;
      return true;
    case '$':
    case '=':
    case '!': {
      const std::int64_t length = parse_integer(line);
      if (length == -1 && marker == '$') {
        out = RespValue{};
        pos_ = after_line;
        return true;
      }
      if (length < 0) fail("negative length " + std::to_string(length));
      if (static_cast<std::uint64_t>(length) > limits_.max_bulk_bytes) {
        fail("bulk length " + std::to_string(length) + " over the limit of " +
             std::to_string(limits_.max_bulk_bytes) + " bytes");
      }
      const auto size = static_cast<std::size_t>(length);
      // Two limits apply: a length over max_bulk_bytes is a protocol error, while one over
      // max_value_bytes alone is skipped so that the rest of the reply can still be read.
      if (size > limits_.max_value_bytes) {
        // Read past, not kept: the reply stands in a null for it and ends as a value-cap refusal.
        pos_ = after_line;
        passing_ = true;
        skipping_ = size;
        over_value_cap_ = true;
        if (!pass_over()) return false;
        out = RespValue{};
        return true;
      }
      // Waits for the body and its CRLF together: "$5\r\nhel" has 3 of the 7 bytes due, so nothing
      // is consumed yet.
      if (buffer_.size() - after_line < size + 2) return false;
      if (buffer_.compare(after_line + size, 2, "\r\n") != 0) fail("bulk string not followed by CRLF");
      out = RespValue{};
      out.type = marker == '$' ? RespType::Bulk : marker == '!' ? RespType::Error : RespType::Verbatim;
      if (marker == '=') {
        // A verbatim string begins with a three-byte format and a colon: "txt:abc" has size 7 and
        // gives the format "txt" and the text "abc". The size test must come first, as it keeps
        // the index inside the body.
        if (size < 4 || buffer_[after_line + 3] != ':') fail("bad verbatim string");
        out.format.assign(buffer_, after_line, 3);
        out.text.assign(buffer_, after_line + 4, size - 4);
      } else {
        out.text.assign(buffer_, after_line, size);
      }
      pos_ = after_line + size + 2;
      return true;
    }
    case '*':
    case '~':
    case '>':
    case '%':
    case '|': {
      // Maps and attributes count pairs, stored flat as key, value, key, value: "%2" opens a frame
      // awaiting 4 elements.
      const std::size_t per = marker == '%' || marker == '|' ? 2 : 1;
      const auto count = aggregate_count(per);
      pos_ = after_line;
      if (!count) {
        out = RespValue{};
        return true;
      }
      const RespType type = marker == '*'   ? RespType::Array
                            : marker == '~' ? RespType::Set
                            : marker == '>' ? RespType::Push
                            : marker == '%' ? RespType::Map
                                            : RespType::Attribute;
      // An attribute is followed by the value it describes, kept as its last element.
      open_aggregate(type, *count + (marker == '|' ? 1 : 0));
      opened = true;
      return true;
    }
    default:
      fail("unknown type byte " + std::to_string(static_cast<unsigned char>(marker)) + " at the start of " +
           excerpt(std::string_view(buffer_).substr(pos_, eol - pos_)));
  }
}

// Adds a finished value to the innermost aggregate, and closes each aggregate this fills. For
// "*2\r\n*1\r\n:1\r\n:2\r\n", the 1 completes the inner array, which becomes the outer one's first
// element; the 2 then completes the outer array and empties the stack. Each frame here must still
// await at least one element, or the decrement would wrap; next() removes empty aggregates
// beforehand.
std::optional<RespValue> RespParser::deliver(RespValue value) {
  while (!stack_.empty()) {
    Frame& top = stack_.back();
    top.value.elements.push_back(std::move(value));
    if (--top.remaining > 0) return std::nullopt;
    value = std::move(top.value);
    stack_.pop_back();
  }
  return value;
}

// Consumes the body of an oversized bulk string as it arrives, so feed() can drop those bytes
// instead of holding the whole value. With 10 bytes to skip and 4 buffered, it moves past 4 and
// leaves 6 for later. The closing CRLF is checked once both its bytes are there.
bool RespParser::pass_over() {
  const std::size_t available = std::min(skipping_, buffer_.size() - pos_);
  pos_ += available;
  skipping_ -= available;
  if (skipping_ > 0 || buffer_.size() - pos_ < 2) return false;
  if (buffer_.compare(pos_, 2, "\r\n") != 0) fail("bulk string not followed by CRLF");
  pos_ += 2;
  passing_ = false;
  return true;
}

std::optional<RespValue> RespParser::next() {
  for (;;) {
    RespValue value;
    bool opened = false;
    // A skipped body must be finished before another element is read, since its bytes could look
    // like type markers. The default-made `value` then takes its place as a null.
    if (passing_) {
      if (!pass_over()) return std::nullopt;
    } else if (!read_element(value, opened)) {
      return std::nullopt;
    }
    charge(opened ? 0 : value.text.size());
    if (opened) {
      // An empty aggregate, such as "*0", has no element to complete it, so it is closed here and
      // delivered like a scalar.
      if (stack_.back().remaining > 0) continue;
      value = std::move(stack_.back().value);
      stack_.pop_back();
    }
    if (auto whole = deliver(std::move(value))) {
      reply_elements_ = 0;
      reply_cost_ = 0;
      // The refusal waits until the reply is complete, so pos_ stands at the start of the next
      // one. The flag is cleared before the throw so that the next reply is not refused too.
      if (over_value_cap_) {
        over_value_cap_ = false;
        throw RespValueCapError(limits_.max_value_bytes);
      }
      return whole;
    }
  }
}

}  // namespace quillmere
