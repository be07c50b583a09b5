#include "providers/ai/line_reader.h"

#include <algorithm>

#include "support/error/app_error.h"
#include "support/sql/unicode_whitespace.h"
#include "support/text/utf8_lossy.h"

namespace quillmere {
namespace {

bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The line without white space at either end. Servers put only ASCII white space around their
// lines, so that is stripped first; the Unicode scan, which walks the whole text, runs only when
// a non-ASCII byte is left at an end.
std::string_view trim_line(std::string_view line) {
  while (!line.empty() && ascii_space(line.front())) line.remove_prefix(1);
  while (!line.empty() && ascii_space(line.back())) line.remove_suffix(1);
  if (line.empty()) return line;
  const bool wide_end =
      static_cast<unsigned char>(line.front()) >= 0x80 || static_cast<unsigned char>(line.back()) >= 0x80;
  return wide_end ? trim_unicode_whitespace(line) : line;
}

}  // namespace

bool LineReader::feed(std::string_view chunk, const OnLine& on_line) {
  buffer_.append(chunk);
  std::size_t start = 0;
  bool go_on = true;
  // Lines are taken by offset and the buffer shifted once per chunk, so a chunk costs time in
  // proportion to its size, however many lines it holds.
  while (go_on) {
    const std::size_t feed_at = buffer_.find('\n', std::max(start, scanned_));
    if (feed_at == std::string::npos) break;
    const std::string line = utf8_lossy(std::string_view(buffer_).substr(start, feed_at - start));
    start = feed_at + 1;
    go_on = on_line(trim_line(line));
  }
  buffer_.erase(0, start);
  scanned_ = buffer_.size();
  if (go_on && buffer_.size() > kMaxLine) {
    throw AppError(AppErrorKind::AI_005, "A line of the streamed reply is longer than 8 MiB");
  }
  return go_on;
}

}  // namespace quillmere
