#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "morvath/wire/error.h"

namespace morvath {

// Raised by a `ByteReader` over a partial buffer: at least `need` bytes from the reader's start
// are required before the read can succeed.
struct NeedMoreBytes {
  size_t need;
};

// Bounds-checked little-endian reads. Over a partial buffer a short read raises NeedMoreBytes;
// over a complete one it is a protocol error naming `what`.
class ByteReader {
 public:
  ByteReader(std::span<const uint8_t> bytes, bool complete, const char* what)
      : bytes_(bytes), complete_(complete), what_(what) {}

  size_t pos() const { return pos_; }
  size_t remaining() const { return bytes_.size() - pos_; }
  bool at_end() const { return pos_ == bytes_.size(); }

  void require(size_t n) const {
    if (n > remaining()) {
      if (!complete_) throw NeedMoreBytes{pos_ + n};
      throw TdsClientError::protocol(std::string(what_) + " is truncated");
    }
  }
  std::span<const uint8_t> take(size_t n) {
    require(n);
    auto out = bytes_.subspan(pos_, n);
    pos_ += n;
    return out;
  }
  void skip(size_t n) { take(n); }
  // Peeks without consuming; same failure rules as a read.
  std::span<const uint8_t> peek(size_t offset, size_t n) const {
    require(offset + n);
    return bytes_.subspan(pos_ + offset, n);
  }
  uint8_t u8() { return take(1)[0]; }
  uint16_t u16() { return static_cast<uint16_t>(le(2)); }
  uint32_t u32() { return static_cast<uint32_t>(le(4)); }
  uint64_t u64() { return le(8); }
  uint32_t u32_be() {
    auto b = take(4);
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  }
  uint16_t u16_be() {
    auto b = take(2);
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
  }

 private:
  uint64_t le(size_t n) {
    auto b = take(n);
    uint64_t v = 0;
    for (size_t i = n; i-- > 0;) v = (v << 8) | b[i];
    return v;
  }

  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
  bool complete_;
  const char* what_;
};

class ByteWriter {
 public:
  std::vector<uint8_t>& bytes() { return out_; }
  size_t size() const { return out_.size(); }
  void u8(uint8_t v) { out_.push_back(v); }
  void u16(uint16_t v) { le(v, 2); }
  void u32(uint32_t v) { le(v, 4); }
  void u64(uint64_t v) { le(v, 8); }
  void u16_be(uint16_t v) {
    out_.push_back(static_cast<uint8_t>(v >> 8));
    out_.push_back(static_cast<uint8_t>(v));
  }
  void u32_be(uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out_.push_back(static_cast<uint8_t>(v >> s));
  }
  void raw(std::span<const uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void put_u16_at(size_t at, uint16_t v) {
    out_[at] = static_cast<uint8_t>(v);
    out_[at + 1] = static_cast<uint8_t>(v >> 8);
  }
  void put_u32_at(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out_[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }

 private:
  void le(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  std::vector<uint8_t> out_;
};

}  // namespace morvath
