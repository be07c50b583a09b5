#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace quillmere {

// Splits a streamed body into lines (server-sent events, NDJSON). Bytes are kept until a line
// feed; each whole line is decoded as UTF-8 (invalid bytes become U+FFFD) and trimmed of white
// space, so a carriage return before the line feed goes. What is left without a line feed when the
// body ends is dropped by the owner simply not asking for it.
class LineReader {
 public:
  // The longest line kept waiting for its line feed; a longer one fails the stream.
  static constexpr std::size_t kMaxLine = 8 * 1024 * 1024;

  // Called once per line, in order; false stops the reading (the rest of the chunk is left).
  using OnLine = std::function<bool(std::string_view line)>;

  // Appends a chunk and hands over every line it completes. False once `on_line` has stopped.
  // Throws AppError AI_005 when a line grows beyond kMaxLine.
  bool feed(std::string_view chunk, const OnLine& on_line);

 private:
  std::string buffer_;
  std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no line feed
};

}  // namespace quillmere
