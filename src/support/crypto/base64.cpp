/*
 * Converts between bytes and Base64 text, with one alphabet string serving both directions:
 * encoding indexes it, and decoding looks symbols up in a reverse table computed from it at
 * compile time. Malformed text does not throw; it gives an empty buffer and a message.
 */
#include "support/crypto/base64.h"

#include <fmt/format.h>

#include <array>

namespace quillmere {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> make_reverse() {
  std::array<std::int8_t, 256> table{};
  // -1 marks a byte outside the alphabet. "=" is one of them, so padding anywhere but at the end
  // is refused as an invalid symbol.
  for (auto& v : table) v = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}

constexpr auto kReverse = make_reverse();

Base64Decoded failure(std::string message) { return {{}, std::move(message)}; }

}  // namespace

std::string base64_encode(ByteView data) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t n = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = data.size() - i;
  if (rest == 1) {
    const std::uint32_t n = data[i] << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t n = (data[i] << 16) | (data[i + 1] << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

Base64Decoded base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return failure(fmt::format("Invalid input length {}", text.size()));
  std::size_t padding = 0;
  // A non-empty text has at least four characters after the length check, so the second-last one
  // exists.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t symbols = text.size() - padding;

  Bytes out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const int v = kReverse[c];
    if (v < 0) return failure(fmt::format("Invalid symbol {}, offset {}.", c, i));
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    // "TQ==" has the symbols 19 and 16, together the 12 bits 010011010000. The upper eight go out
    // as 77 ("M") and the lower four stay in acc as zero. "TR==" would leave 1 there and be
    // refused after the loop.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  // Leftover bits of the last symbol must be zero; otherwise two texts would decode alike.
  if (acc != 0)
    return failure(fmt::format("Invalid last symbol {}, offset {}.",
                               static_cast<unsigned char>(text[symbols - 1]), symbols - 1));
  return {std::move(out), {}};
}

}  // namespace quillmere
