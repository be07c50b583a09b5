#include "host/line_reader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "support/crypto/bytes.h"

namespace quillmere::host {
namespace {

constexpr std::size_t kBlock = 1 << 16;
// What the buffer keeps between lines; a long line's room beyond it is given back after it.
constexpr std::size_t kKeptBytes = 1 << 20;

std::size_t page_rounded(std::size_t size) {
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return (size + page - 1) / page * page;
}

}  // namespace

LineReader::~LineReader() {
  if (data_) {
    secure_wipe(data_, touched_);
    ::munmap(data_, capacity_);
  }
  secure_wipe(oversized_.data(), oversized_.size());
}

void LineReader::resize(std::size_t size) {
  if (size == capacity_) return;
  if (size < touched_) {
    secure_wipe(data_ + size, touched_ - size);
    touched_ = size;
  }
  void* moved = nullptr;
  if (!data_) {
    moved = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  } else {
    // The kernel moves the pages themselves: no copy of the bytes is left behind.
    moved = ::mremap(data_, capacity_, size, MREMAP_MAYMOVE);
  }
  if (moved == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<char*>(moved);
  capacity_ = size;
}

void LineReader::shrink_if_idle() {
  const std::size_t unread = end_ - start_;
  const std::size_t wanted = page_rounded(std::max(kKeptBytes, 2 * (unread + kBlock)));
  if (capacity_ <= wanted) return;
  std::memmove(data_, data_ + start_, unread);
  secure_wipe(data_ + unread, end_ - unread);  // beyond end_ every byte is wiped already
  start_ = 0;
  end_ = unread;
  touched_ = unread;
  resize(wanted);
}

bool LineReader::fill() {
  if (start_ > 0) {
    const std::size_t unread = end_ - start_;
    std::memmove(data_, data_ + start_, unread);
    secure_wipe(data_ + unread, end_ - unread);
    end_ = unread;
    start_ = 0;
  }
  shrink_if_idle();
  if (capacity_ < end_ + kBlock) {
    // Room for the bound and a block at most: a line over the bound is known by then.
    const std::size_t most = page_rounded(std::max(max_line_bytes_, end_) + 2 * kBlock);
    resize(std::min(most, page_rounded(std::max(capacity_ * 2, end_ + kBlock))));
  }
  // What the input has now, not a full block: the front end waits for an answer before it sends
  // the next line. A stream without a descriptor (in memory) never waits.
  const int fd = ::fileno(in_);
  std::size_t n = 0;
  if (fd < 0) {
    n = std::fread(data_ + end_, 1, capacity_ - end_, in_);
  } else {
    ssize_t got;
    do {
      got = ::read(fd, data_ + end_, capacity_ - end_);
    } while (got < 0 && errno == EINTR);
    n = got > 0 ? static_cast<std::size_t>(got) : 0;
  }
  end_ += n;
  touched_ = std::max(touched_, end_);
  return n > 0;
}

bool LineReader::next(Line& line) {
  last_size_ = 0;
  secure_wipe(oversized_.data(), oversized_.size());
  oversized_.clear();
  std::size_t scanned = start_;  // the newline search resumes where it stopped
  std::size_t dropped = 0;       // bytes of an oversized line already skipped
  for (;;) {
    const char* found =
        data_ ? static_cast<const char*>(std::memchr(data_ + scanned, '\n', end_ - scanned)) : nullptr;
    const std::size_t stop = found ? static_cast<std::size_t>(found - data_) : end_;
    const std::size_t held = stop - start_;
    if (dropped + held > max_line_bytes_ || dropped > 0) {
      // Over the bound: keep the prefix, read past the rest of the line as it comes.
      if (oversized_.size() < kOversizedPrefix) {
        oversized_.append(data_ + start_, std::min(held, kOversizedPrefix - oversized_.size()));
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
      line = Line{std::string_view(data_ + start_, held), false, held};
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
        line = Line{std::string_view(data_ + start_, end_ - start_), false, end_ - start_};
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
  if (data_) secure_wipe(data_ + last_begin_, last_size_);
  last_size_ = 0;
  secure_wipe(oversized_.data(), oversized_.size());
}

}  // namespace quillmere::host
