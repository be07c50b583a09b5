#include "support/crypto/uuid.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "support/crypto/random.h"
#include "support/text/hex_digit.h"

namespace quillmere {

namespace {

// The random source's bytes for the next ids of this thread. Every statement run takes an id for
// its log entry, and one draw per id cost more than the rest of the entry: one draw now serves 64.
// The bytes are the source's own, as unpredictable as before; each is wiped once taken.
struct IdBytes {
  std::array<std::uint8_t, 64 * 16> bytes{};
  std::size_t next = bytes.size();
  ~IdBytes() { secure_wipe(bytes.data(), bytes.size()); }
};

void take_id_bytes(std::array<std::uint8_t, 16>& out) {
  thread_local IdBytes ahead;
  if (ahead.next == ahead.bytes.size()) {
    fill_random(ahead.bytes);
    ahead.next = 0;
  }
  std::copy_n(ahead.bytes.begin() + static_cast<std::ptrdiff_t>(ahead.next), out.size(), out.begin());
  secure_wipe(ahead.bytes.data() + ahead.next, out.size());
  ahead.next += out.size();
}

}  // namespace

std::string random_uuid_v4() {
  std::array<std::uint8_t, 16> bytes{};
  take_id_bytes(bytes);
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  return uuid_text(bytes);
}

// Written by hand: a bulk import binds one per row, and a format call per byte showed.
std::string uuid_text(const std::array<std::uint8_t, 16>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(36, '-');
  std::size_t at = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) ++at;  // the hyphen already in place
    out[at++] = kHex[bytes[i] >> 4];
    out[at++] = kHex[bytes[i] & 0x0f];
  }
  return out;
}

std::optional<std::array<std::uint8_t, 16>> parse_uuid(std::string_view text) {
  constexpr std::string_view kUrn = "urn:uuid:";
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  } else if (text.size() == kUrn.size() + 36 && text.substr(0, kUrn.size()) == kUrn) {
    text.remove_prefix(kUrn.size());
  }
  const bool hyphenated = text.size() == 36;
  if (!hyphenated && text.size() != 32) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  std::size_t digit = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int value = hex_value(text[i]);
    if (value < 0) return std::nullopt;
    bytes[digit / 2] = static_cast<std::uint8_t>(bytes[digit / 2] | (digit % 2 == 0 ? value << 4 : value));
    ++digit;
  }
  return bytes;
}

}  // namespace quillmere
