/*
 * Walks a borrowed byte view with a cursor that moves only when a read succeeds; the bytes must
 * outlive the reader and the parts it returns.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

namespace quillmere {

// Reads PostgreSQL's binary send formats: big-endian integers and length-prefixed parts. Every
// read answers none when the bytes run out.
class PgBinaryReader {
 public:
  explicit PgBinaryReader(std::string_view bytes) : bytes_(bytes) {}
  // The cursor never passes the end, so the subtraction cannot wrap, whereas `at_ + n` could
  // overflow for a huge n.
  bool has(std::size_t n) const { return bytes_.size() - at_ >= n; }
  bool done() const { return at_ == bytes_.size(); }
  template <class Int>
  std::optional<Int> read() {
    if (!has(sizeof(Int))) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof(Int); ++i) {
      // Bytes 01 02 read as 16 bits give 258; FF FF as a signed type gives -1.
      value = (value << 8) | static_cast<unsigned char>(bytes_[at_ + i]);
    }
    at_ += sizeof(Int);
    return static_cast<Int>(static_cast<std::make_unsigned_t<Int>>(value));
  }
  std::optional<std::string_view> take(std::size_t n) {
    if (!has(n)) return std::nullopt;
    const std::string_view part = bytes_.substr(at_, n);
    at_ += n;
    return part;
  }
  std::string_view rest() const { return bytes_.substr(at_); }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

}  // namespace quillmere
