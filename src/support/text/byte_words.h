#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace quillmere {

// Tests of eight bytes at once, for scans that skip long runs of ordinary bytes (a cell's text, a
// JSON string) without a branch per byte. Each answers whether any byte of the word is such a
// byte; which one it is, the caller finds byte by byte.
namespace byte_words {

inline constexpr std::uint64_t kOnes = 0x0101010101010101;
inline constexpr std::uint64_t kHigh = 0x8080808080808080;

// The eight bytes of `text` from `at`, which must leave eight.
inline std::uint64_t load(std::string_view text, std::size_t at) {
  std::uint64_t word;
  std::memcpy(&word, text.data() + at, sizeof word);
  return word;
}

// A word holding the last bytes of `text` from `at` (fewer than eight), for a scan's tail tested
// as one word: the eight bytes that end the text where it has eight, else the bytes from `at` and
// `fill`, a byte none of the scan's tests asks for, in the rest. Bytes before `at` in it can only
// make a test find a byte the tail does not hold, which sends the caller to its byte-by-byte
// read. Built in registers: a copy through memory would stall the load after it.
inline std::uint64_t load_tail(std::string_view text, std::size_t at, char fill) {
  if (text.size() >= 8) return load(text, text.size() - 8);
  std::uint64_t word = static_cast<std::uint8_t>(fill) * kOnes;
  for (std::size_t i = at; i < text.size(); ++i) {
    const unsigned shift = 8 * static_cast<unsigned>(i);
    word = (word & ~(std::uint64_t{0xFF} << shift)) | std::uint64_t{static_cast<std::uint8_t>(text[i])}
                                                          << shift;
  }
  return word;
}

// A byte of 0x80 or above.
inline bool any_high(std::uint64_t word) { return (word & kHigh) != 0; }

// A byte below `bound` (at most 0x80). A borrow can only mark bytes above one that is below it,
// so the answer, any or none, is exact.
inline bool any_below(std::uint64_t word, std::uint8_t bound) {
  return ((word - bound * kOnes) & ~word & kHigh) != 0;
}

// A byte equal to `byte`.
inline bool any_equal(std::uint64_t word, char byte) {
  return any_below(word ^ (static_cast<std::uint8_t>(byte) * kOnes), 1);
}

// Where the first byte of `text` that is not ASCII is, or its size when there is none.
inline std::size_t ascii_prefix_end(std::string_view text) {
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    if (any_high(load(text, at))) break;
  }
  while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80) ++at;
  return at;
}

// Whether every byte of `text` is ASCII.
inline bool all_ascii(std::string_view text) {
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    if (any_high(load(text, at))) return false;
  }
  return !any_high(load_tail(text, at, 0));
}

}  // namespace byte_words
}  // namespace quillmere
