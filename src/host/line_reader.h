#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace quillmere::host {

// Reads a stream one line at a time, without its newline, in blocks (a character at a time a 20 MB
// line took most of a second), holding at most `max_line_bytes` of one line: a longer line is
// read past to its end without being kept and answered as oversized with its first bytes only, so
// a single line cannot make the process grow without bound. The buffer is memory of its own
// (mapped pages), grown in place or moved by the kernel without a second copy, never past the
// bound and a block, and given back once a long line is done. Bytes it gives up (moved, or given
// back) are wiped first, so that no copy of a request line outlives its use.
class LineReader {
 public:
  // The bytes kept of an oversized line: enough for the members before its arguments.
  static constexpr std::size_t kOversizedPrefix = 64 * 1024;

  struct Line {
    std::string_view text;  // valid until the next call; the first bytes only when oversized
    bool oversized = false;
    std::size_t size = 0;  // the whole line's size, newline excluded
  };

  LineReader(std::FILE* in, std::size_t max_line_bytes) : in_(in), max_line_bytes_(max_line_bytes) {}
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // False at end of input (a last line without its newline is still answered).
  bool next(Line& line);

  // Overwrites the bytes of the line `next` answered last (it may have carried secrets).
  void wipe_line();

 private:
  // Moves unread bytes to the front and reads more; false at end of input or on an error.
  bool fill();
  // The buffer resized to `size` bytes (a multiple of the page size); the bytes beyond it are
  // wiped first. Throws std::bad_alloc.
  void resize(std::size_t size);
  // Gives back the room a long line took once what is unread fits in far less.
  void shrink_if_idle();

  std::FILE* in_;
  const std::size_t max_line_bytes_;
  char* data_ = nullptr;  // mapped; `capacity_` bytes
  std::size_t capacity_ = 0;
  std::size_t touched_ = 0;     // bytes ever written since the last wipe: the ones to wipe
  std::size_t start_ = 0;       // the first unread byte
  std::size_t end_ = 0;         // one past the last byte read
  std::string oversized_;       // the kept prefix of an oversized line
  std::size_t last_begin_ = 0;  // the bytes of the line answered last, in buffer_
  std::size_t last_size_ = 0;
};

}  // namespace quillmere::host
