#include "host/line_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "support/crypto/bytes.h"

namespace quillmere::host {
namespace {

constexpr std::size_t kBlock = 1 << 16;

}  // namespace

LineReader::~LineReader() {
  secure_wipe(buffer_.data(), buffer_.size());
  secure_wipe(oversized_.data(), oversized_.size());
}

bool LineReader::fill() {
  if (start_ > 0) {
    const std::size_t unread = end_ - start_;
    std::memmove(buffer_.data(), buffer_.data() + start_, unread);
    secure_wipe(buffer_.data() + unread, end_ - unread);
    end_ = unread;
    start_ = 0;
  }
  if (buffer_.size() < end_ + kBlock) {
    std::string grown(std::max(buffer_.size() * 2, end_ + kBlock), '\0');
    std::memcpy(grown.data(), buffer_.data(), end_);
    secure_wipe(buffer_.data(), buffer_.size());
    buffer_.swap(grown);
  }
  // What the input has now, not a full block: the front end waits for an answer before it sends
  // the next line. A stream without a descriptor (in memory) never waits.
  const int fd = ::fileno(in_);
  std::size_t n = 0;
  if (fd < 0) {
    n = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, in_);
  } else {
    ssize_t got;
    do {
      got = ::read(fd, buffer_.data() + end_, buffer_.size() - end_);
    } while (got < 0 && errno == EINTR);
    n = got > 0 ? static_cast<std::size_t>(got) : 0;
  }
  end_ += n;
  return n > 0;
}

bool LineReader::next(Line& line) {
  last_size_ = 0;
  oversized_.clear();
  std::size_t scanned = start_;  // the newline search resumes where it stopped
  std::size_t dropped = 0;       // bytes of an oversized line already skipped
  for (;;) {
    const char* found = static_cast<const char*>(std::memchr(buffer_.data() + scanned, '\n', end_ - scanned));
    const std::size_t stop = found ? static_cast<std::size_t>(found - buffer_.data()) : end_;
    const std::size_t held = stop - start_;
    if (dropped + held > max_line_bytes_ || dropped > 0) {
      // Over the bound: keep the prefix, skip the rest of the line as it comes.
      if (oversized_.size() < kOversizedPrefix) {
        oversized_.append(buffer_.data() + start_, std::min(held, kOversizedPrefix - oversized_.size()));
      }
      dropped += held;
      start_ = stop;
      scanned = stop;
      if (found) {
        ++start_;
        line = Line{oversized_, true, dropped};
        return true;
      }
    } else if (found) {
      line = Line{std::string_view(buffer_.data() + start_, held), false, held};
      last_begin_ = start_;
      last_size_ = held;
      start_ = stop + 1;
      return true;
    } else {
      scanned = stop;
    }
    const std::size_t offset = start_;
    if (!fill()) {
      if (dropped > 0) {
        line = Line{oversized_, true, dropped};
        return true;
      }
      if (end_ > start_) {
        line = Line{std::string_view(buffer_.data() + start_, end_ - start_), false, end_ - start_};
        last_begin_ = start_;
        last_size_ = end_ - start_;
        start_ = end_;
        return true;
      }
      return false;
    }
    scanned -= offset - start_;  // fill() moved the unread bytes to the front
  }
}

void LineReader::wipe_line() {
  secure_wipe(buffer_.data() + last_begin_, last_size_);
  last_size_ = 0;
  secure_wipe(oversized_.data(), oversized_.size());
}

}  // namespace quillmere::host
