/*
 * Converts text between UTF-8, which the client uses, and the UTF-16LE or code-page bytes of the
 * wire. Malformed input is replaced by U+FFFD as decoding goes on, while an odd UTF-16 byte count
 * or an unavailable code page throws. Code-page text first has its collation resolved to a code
 * page, then runs through an iconv descriptor cached for the current thread.
 */
#include "morvath/wire/text.h"

#include <fmt/format.h>
#include <iconv.h>

#include <cerrno>
#include <map>
#include <memory>
#include <utility>

#include "morvath/wire/error.h"

namespace morvath {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
// The collation flag of the UTF-8 collations: their varchar bytes are UTF-8 whatever the locale.
constexpr uint32_t kCollationUtf8 = 0x04000000;

// Decodes one code point at `i`, advancing it; invalid or overlong forms give U+FFFD.
char32_t next_code_point(std::string_view s, size_t& i) {
  auto b0 = static_cast<unsigned char>(s[i++]);
  if (b0 < 0x80) return b0;
  int extra = (b0 & 0xE0) == 0xC0 ? 1 : (b0 & 0xF0) == 0xE0 ? 2 : (b0 & 0xF8) == 0xF0 ? 3 : -1;
  if (extra < 0) return kReplacement;
  // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
  // continuation bytes. E2 82 AC starts as 0x02, becomes 0x82 and ends as 0x20AC.
  char32_t cp = b0 & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    // The offending byte is not consumed, so a valid character right after a truncated sequence is
    // still decoded.
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return kReplacement;
    cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  static const char32_t min_for[] = {0, 0x80, 0x800, 0x10000};
  // Each length has a smallest legal value: C0 80 decodes to 0, below 0x80, and is refused as
  // overlong. Surrogates and values past U+10FFFF are refused too.
  if (cp < min_for[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  return cp;
}

void put_unit(std::vector<uint8_t>& out, uint16_t u) {
  out.push_back(static_cast<uint8_t>(u & 0xFF));
  out.push_back(static_cast<uint8_t>(u >> 8));
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using IconvPtr = std::unique_ptr<void, IconvCloser>;

// One converter per code page and thread: iconv descriptors carry state and are not shareable.
iconv_t converter_for(unsigned code_page) {
  thread_local std::map<unsigned, IconvPtr> cache;
  auto it = cache.find(code_page);
  if (it != cache.end()) return static_cast<iconv_t>(it->second.get());
  std::string name = code_page == 950 ? "BIG5" : fmt::format("CP{}", code_page);
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  // A failed open is not cached, so the next call for that code page tries again.
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    throw TdsClientError::encoding(fmt::format("code page {} is not available for decoding text", code_page));
  }
  cache.emplace(code_page, IconvPtr(cd));
  return cd;
}

// Returns 0 for a sort id outside these ranges, which sends collation_code_page on to the locale.
unsigned code_page_of_sort_id(uint8_t id) {
  if (id >= 30 && id <= 34) return 437;
  if ((id >= 40 && id <= 44) || (id >= 55 && id <= 61) || id == 49) return 850;
  if ((id >= 50 && id <= 54) || (id >= 71 && id <= 75) || (id >= 183 && id <= 186)) return 1252;
  if (id >= 80 && id <= 96) return 1250;
  if (id >= 104 && id <= 108) return 1251;
  if ((id >= 112 && id <= 114) || (id >= 120 && id <= 124)) return 1253;
  if (id >= 128 && id <= 130) return 1254;
  if (id >= 136 && id <= 138) return 1255;
  if (id >= 144 && id <= 146) return 1256;
  if (id >= 152 && id <= 160) return 1257;
  return 0;
}

unsigned code_page_of_lcid(uint32_t lcid) {
  // Whole locale ids come first because the Chinese ones share the low ten bits 0x04 yet need
  // different code pages, 950 or 936.
  switch (lcid) {
    case 0x0404:
    case 0x0C04:
    case 0x1404:
      return 950;
    case 0x0804:
    case 0x1004:
      return 936;
    default:
      break;
  }
  // The low ten bits are the primary language, so regional variants fall together: 0x0411 gives
  // 0x11 and code page 932.
  switch (lcid & 0x3FF) {
    case 0x11:
      return 932;
    case 0x12:
      return 949;
    case 0x04:
      return 936;
    case 0x1E:
      return 874;
    case 0x2A:
      return 1258;
    case 0x01:
    case 0x20:
    case 0x29:
      return 1256;
    case 0x0D:
      return 1255;
    case 0x08:
      return 1253;
    case 0x1F:
    case 0x2C:
      return 1254;
    case 0x25:
    case 0x26:
    case 0x27:
      return 1257;
    case 0x19:
    case 0x22:
    case 0x23:
    case 0x02:
    case 0x2F:
    case 0x44:
      return 1251;
    case 0x05:
    case 0x0E:
    case 0x15:
    case 0x18:
    case 0x1B:
    case 0x1C:
    case 0x24:
      return 1250;
    case 0x1A:
      // Serbian and Croatian share this language id; the two listed locales are written in
      // Cyrillic, the rest in Latin script.
      return (lcid == 0x0C1A || lcid == 0x1C1A) ? 1251 : 1250;
    default:
      return 1252;
  }
}

}  // namespace

void append_utf16le(std::vector<uint8_t>& out, std::string_view utf8) {
  // Two bytes per input byte is an upper bound: a UTF-8 byte never yields more than one UTF-16
  // unit, and a four-byte sequence yields two.
  out.reserve(out.size() + utf8.size() * 2);
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp = next_code_point(utf8, i);
    if (cp >= 0x10000) {
      // Splits the 20 bits above 0x10000 into a surrogate pair: U+1F600 leaves 0xF600, giving D83D
      // and DE00.
      cp -= 0x10000;
      put_unit(out, static_cast<uint16_t>(0xD800 + (cp >> 10)));
      put_unit(out, static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      put_unit(out, static_cast<uint16_t>(cp));
    }
  }
}

// Shares the decoder with append_utf16le, so the count matches the units written there,
// replacements included.
size_t utf16_units(std::string_view utf8) {
  size_t n = 0;
  for (size_t i = 0; i < utf8.size();) n += next_code_point(utf8, i) >= 0x10000 ? 2 : 1;
  return n;
}

std::string utf16le_to_utf8(std::span<const uint8_t> bytes) {
  const std::span<const uint8_t> one[] = {bytes};
  return utf16le_chunks_to_utf8(one);
}

std::string utf16le_chunks_to_utf8(std::span<const std::span<const uint8_t>> chunks) {
  size_t total = 0;
  for (const auto& c : chunks) total += c.size();
  // Only the total must be even; a single chunk may be odd because its last byte is carried over.
  if (total % 2 != 0) throw TdsClientError::protocol("a UTF-16 text has an odd number of bytes");
  std::string out;
  out.reserve(total / 2);
  char32_t high = 0;  // a high surrogate waiting for its pair
  const auto unit = [&](char32_t u) {
    if (high != 0) {
      // The pending half is cleared before anything else. If the new unit does not complete the
      // pair, the half becomes U+FFFD and the new unit is still handled below, possibly as a new
      // high surrogate.
      const char32_t pending = std::exchange(high, 0);
      if (u >= 0xDC00 && u <= 0xDFFF)
        return append_utf8(out, 0x10000 + ((pending - 0xD800) << 10) + (u - 0xDC00));
      append_utf8(out, kReplacement);
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
      high = u;
      return;
    }
    append_utf8(out, (u >= 0xDC00 && u <= 0xDFFF) ? kReplacement : u);
  };
  int carry = -1;  // the first byte of a unit split between chunks
  for (const auto& c : chunks) {
    size_t i = 0;
    // An empty chunk leaves the carry waiting. Chunks 3D and D8 00 DE first form D83D across the
    // border, then DE00, and together give U+1F600.
    if (carry >= 0 && !c.empty()) {
      unit(static_cast<char32_t>(carry | (c[0] << 8)));
      carry = -1;
      i = 1;
    }
    for (; i + 1 < c.size(); i += 2) unit(static_cast<char32_t>(c[i] | (c[i + 1] << 8)));
    if (i < c.size()) carry = c[i];
  }
  if (high != 0) append_utf8(out, kReplacement);
  return out;
}

unsigned collation_code_page(const TdsCollation& c) {
  if (c.sort_id != 0) {
    if (unsigned cp = code_page_of_sort_id(c.sort_id)) return cp;
  }
  // The low 20 bits hold the locale id; the mask drops the flags above them, which would defeat
  // the exact matches.
  return code_page_of_lcid(c.info & 0xFFFFF);
}

std::string code_page_to_utf8(std::span<const uint8_t> bytes, const TdsCollation& collation) {
  bool ascii = true;
  for (uint8_t b : bytes) ascii = ascii && b < 0x80;
  // ASCII bytes pass unchanged without a converter, so such text works even where its code page is
  // not installed.
  if (ascii) return std::string(bytes.begin(), bytes.end());
  if (collation.info & kCollationUtf8) {
    std::string_view in(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size();) append_utf8(out, next_code_point(in, i));
    return out;
  }
  iconv_t cd = converter_for(collation_code_page(collation));
  // Puts the cached descriptor back in its initial state, as an earlier text may have left it
  // mid-sequence.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string out;
  auto* in = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
  size_t in_left = bytes.size();
  char buffer[1024];
  while (in_left > 0) {
    char* o = buffer;
    size_t o_left = sizeof buffer;
    size_t rc = iconv(cd, &in, &in_left, &o, &o_left);
    out.append(buffer, o - buffer);
    // E2BIG only means the buffer filled up: its contents are already appended and the loop
    // continues with an empty one. On other errors iconv has stopped at the offending byte.
    if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
      // An undecodable or cut-off byte: mark it and go on with the next one.
      append_utf8(out, kReplacement);
      ++in;
      --in_left;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  return out;
}

}  // namespace morvath
