/*
 * Encodes scripted results, status messages and packets as the server side of TDS, and decodes
 * client parameters into JSON for a transcript. The writers append to an `Out` buffer:
 * `write_result_set` parses each column's type text once, emits the metadata through `type_info`,
 * then sends each cell through `value` with that same parsed type. These two functions must agree
 * on lengths and scales, because the client decodes the cells by the metadata alone. In the other
 * direction `read_rpc_param` consumes an `In` cursor from front to back, so its reads must stay in
 * wire order. `frame` finally cuts a finished payload into packets.
 */
#include "peer/wire.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <regex>
#include <stdexcept>

namespace tdspeer {
namespace {

// Latin1_General_CI_AS, the collation the peer declares for every character column.
const uint8_t kCollation[5] = {0x09, 0x04, 0xD0, 0x00, 0x34};

// The lead byte alone decides the sequence length, and each following byte adds six bits. A
// sequence cut off by the end of the text yields the bits gathered so far instead of reading past
// the end.
std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (int k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    out += cp;
    i += len;
  }
  return out;
}

void put_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6)), out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12)), out += char(0x80 | ((cp >> 6) & 0x3F)), out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18)), out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F)), out += char(0x80 | (cp & 0x3F));
  }
}

Bytes utf16(std::string_view s) {
  Out o;
  o.ucs2(s);
  return o.b;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day falls at the end of a year. 1970-01-01 becomes year 1969 with era 4, year of era 369 and
  // day of year 306, which gives 719468 and so a result of 0.
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Inverse of `days_from_civil`, with the same March-based year. For 0 the shifted value 719468
// gives era 4, year of era 369, day 306 and month index 10, which maps back to January of the
// following year: 1970-01-01.
std::string civil_from_days(int64_t z) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  return fmt::format("{:04}-{:02}-{:02}", y + (m <= 2), m, d);
}

// Day numbers of the two wire epochs, relative to 1970: -719162 for the date types and -25567 for
// `datetime` and `smalldatetime`. Subtract them when writing and add them when reading.
const int64_t kDay1 = days_from_civil(1, 1, 1);
const int64_t kDay1900 = days_from_civil(1900, 1, 1);

// Date and time stay apart so that a caller can use one half alone. The values are local time as
// written in the text; the offset is kept beside them and not applied here.
struct DateTimeText {
  int64_t days = 0;    // since 1970-01-01
  uint64_t ticks = 0;  // 100 ns since midnight
  int offset_minutes = 0;
};

// "YYYY-MM-DD", "HH:MM:SS[.fffffff]", their join by a blank, and a trailing "+HH:MM".
DateTimeText parse_datetime(const std::string& text, bool date, bool time) {
  static const std::regex re(
      R"(^(?:(\d{4})-(\d{2})-(\d{2}))?\s*(?:(\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,7}))?)?\s*(?:([+-])(\d{2}):(\d{2}))?$)");
  std::smatch m;
  // Every part of the pattern is optional, so a match alone does not prove that the needed part is
  // present. The flags demand it, while a part that was not demanded is still parsed.
  if (!std::regex_match(text, m, re) || (date && !m[1].matched) || (time && !m[4].matched)) {
    throw std::runtime_error("bad date/time text in the script: " + text);
  }
  DateTimeText out;
  if (m[1].matched) out.days = days_from_civil(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]));
  if (m[4].matched) {
    std::string frac = m[7].matched ? m[7].str() : "";
    // Padding on the right turns the fraction into 100 ns units whatever its length: ".5" becomes
    // "5000000", which is half a second.
    frac.resize(7, '0');
    out.ticks = ((std::stoull(m[4]) * 60 + std::stoull(m[5])) * 60 + std::stoull(m[6])) * 10000000ull +
                std::stoull(frac);
  }
  if (m[8].matched) out.offset_minutes = (m[8] == "-" ? -1 : 1) * (std::stoi(m[9]) * 60 + std::stoi(m[10]));
  return out;
}

// "-12.5" at scale 2 → -1250.
__extension__ typedef __int128 i128;
// The unsigned twin holds magnitudes, so that shifts and divisions need no care for the sign.
__extension__ typedef unsigned __int128 u128;
// Works on the digits of the text and never goes through floating point, so a decimal keeps its
// exact value.
i128 scaled(const std::string& text, int scale) {
  bool neg = !text.empty() && text[0] == '-';
  i128 v = 0;
  // -1 means that no decimal point has been seen; from the point on it counts the fraction digits
  // taken.
  int frac = -1;
  for (char c : text) {
    if (c == '.') {
      frac = 0;
    } else if (c >= '0' && c <= '9') {
      // Digits beyond the scale are dropped, not rounded: "1.239" at scale 2 gives 123.
      if (frac >= scale) continue;
      v = v * 10 + (c - '0');
      if (frac >= 0) ++frac;
    }
  }
  // Supplies the fraction digits the text lacks. "12.5" at scale 2 has reached 125 with one digit
  // taken, so one more factor of ten gives 1250.
  for (int f = frac < 0 ? 0 : frac; f < scale; ++f) v *= 10;
  return neg ? -v : v;
}

// A script may give a number either as a JSON number or as a string; a string passes through with
// its digits unchanged.
std::string value_text(const nlohmann::json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// Parsed form of a type such as "decimal(10,2)". Lengths are in characters for the n-types and in
// bytes for the others, as the script wrote them.
struct ColumnType {
  std::string base;
  int length = 0;  // -1 for max
  int precision = 0;
  int scale = 0;
};

ColumnType parse_type(const std::string& text) {
  static const std::regex re(R"(^(\w+)(?:\((max|\d+)(?:,(\d+))?\))?$)");
  std::smatch m;
  if (!std::regex_match(text, m, re)) throw std::runtime_error("bad column type in the script: " + text);
  ColumnType t{m[1]};
  if (m[2].matched) {
    if (m[2] == "max") {
      t.length = -1;
    } else {
      // The first number is a length or a precision depending on the base type, which is not
      // examined here, so both fields get it: "decimal(10,2)" leaves length and precision at 10
      // and scale at 2.
      t.length = t.precision = std::stoi(m[2]);
    }
  }
  if (m[3].matched) t.scale = std::stoi(m[3]);
  return t;
}

// Total bytes of a decimal value including its sign byte. Precision 9 needs four magnitude bytes,
// since 999999999 fits in 32 bits, and so gives 5.
int decimal_length(int precision) {
  return precision <= 9 ? 5 : precision <= 19 ? 9 : precision <= 28 ? 13 : 17;
}

// Writes the type part of a column's metadata. The integer types use the nullable form with a
// length byte, which is what lets `value` send NULL as length zero. An unknown base type throws
// here, before any row is written.
void type_info(Out& o, const ColumnType& t) {
  const std::string& b = t.base;
  auto intn = [&](int n) { o.u8(0x26), o.u8(n); };
  if (b == "tinyint") return intn(1);
  if (b == "smallint") return intn(2);
  if (b == "int") return intn(4);
  if (b == "bigint") return intn(8);
  if (b == "bit") return o.u8(0x68), o.u8(1);
  if (b == "real") return o.u8(0x6D), o.u8(4);
  if (b == "float") return o.u8(0x6D), o.u8(8);
  if (b == "smallmoney") return o.u8(0x6E), o.u8(4);
  if (b == "money") return o.u8(0x6E), o.u8(8);
  if (b == "decimal" || b == "numeric") {
    o.u8(b == "decimal" ? 0x6A : 0x6C), o.u8(decimal_length(t.precision)), o.u8(t.precision), o.u8(t.scale);
    return;
  }
  if (b == "uniqueidentifier") return o.u8(0x24), o.u8(16);
  if (b == "date") return o.u8(0x28);
  // The time types are declared with scale 7, so `value` must write five time bytes counting 100
  // ns units. Changing the scale here means changing `time_bytes` too.
  if (b == "time") return o.u8(0x29), o.u8(7);
  if (b == "datetime2") return o.u8(0x2A), o.u8(7);
  if (b == "datetimeoffset") return o.u8(0x2B), o.u8(7);
  if (b == "datetime") return o.u8(0x6F), o.u8(8);
  if (b == "smalldatetime") return o.u8(0x6F), o.u8(4);
  if (b == "xml") return o.u8(0xF1), o.u8(0);
  if (b == "sql_variant") return o.u8(0x62), o.u32(8016);
  if (b == "udt") {
    o.u8(0xF0), o.u16(0xFFFF), o.b_varchar("qm"), o.b_varchar("dbo"), o.b_varchar("point");
    return o.us_varchar("Geo.Point, Geo");
  }
  if (b == "nvarchar" || b == "nchar") {
    // The wire length is in bytes, two for each UTF-16 unit, so nvarchar(20) declares 40. 0xFFFF
    // marks a (max) column, whose values then travel in chunks.
    o.u8(b == "nvarchar" ? 0xE7 : 0xEF), o.u16(t.length < 0 ? 0xFFFF : t.length * 2), o.raw(kCollation);
    return;
  }
  if (b == "varchar" || b == "char") {
    o.u8(b == "varchar" ? 0xA7 : 0xAF), o.u16(t.length < 0 ? 0xFFFF : t.length), o.raw(kCollation);
    return;
  }
  if (b == "varbinary" || b == "binary") {
    o.u8(b == "varbinary" ? 0xA5 : 0xAD), o.u16(t.length < 0 ? 0xFFFF : t.length);
    return;
  }
  throw std::runtime_error("the peer cannot send the column type " + b);
}

// `chunk`: the most bytes a chunk holds, as a server fills chunks; 0 for two chunks when possible,
// so that chunk joining is exercised.
void plp(Out& o, const Bytes& data, size_t chunk) {
  // The total length comes first, then chunks that each carry their own length, then a zero length
  // as terminator. Empty data is a total of 0 followed directly by the terminator, which keeps it
  // distinct from NULL.
  o.u64(data.size());
  // Half the size rounded up gives at most two chunks: 5 bytes split into 3 and 2, while a single
  // byte stays in one chunk.
  if (chunk == 0) chunk = std::max<size_t>(1, (data.size() + 1) / 2);
  for (size_t at = 0; at < data.size(); at += chunk) {
    const size_t n = std::min(chunk, data.size() - at);
    o.u32(static_cast<uint32_t>(n)), o.raw(std::span(data).subspan(at, n));
  }
  o.u32(0);
}

// Five bytes are enough: a day has 864000000000 units of 100 ns, which is below 2^40.
void time_bytes(Out& o, uint64_t ticks) {
  for (int i = 0; i < 5; ++i) o.u8((ticks >> (8 * i)) & 0xFF);
}
void date_bytes(Out& o, int64_t days_since_1970) {
  // Rebased to days since 0001-01-01 and sent as three little-endian bytes. 1970-01-01 is day
  // 719162, sent as 3A F9 0A.
  auto d = static_cast<uint32_t>(days_since_1970 - kDay1);
  o.u8(d & 0xFF), o.u8((d >> 8) & 0xFF), o.u8((d >> 16) & 0xFF);
}

// Writes one cell in the layout that `type_info` declared for its column. Each form of NULL and
// each length prefix follows from the type, so a new type needs a branch in both functions.
void value(Out& o, const ColumnType& t, const nlohmann::json& v, size_t plp_chunk) {
  const std::string& b = t.base;
  bool plp_type = t.length < 0 || b == "xml" || b == "udt";
  bool short_len =
      b == "nvarchar" || b == "nchar" || b == "varchar" || b == "char" || b == "varbinary" || b == "binary";
  if (v.is_null()) {
    // The chunked test must come before the short-length test, because nvarchar(max) satisfies
    // both and its NULL is the 64-bit marker, not the 16-bit one.
    if (plp_type) return o.u64(0xFFFFFFFFFFFFFFFFull);
    if (short_len) return o.u16(0xFFFF);
    if (b == "sql_variant") return o.u32(0);
    return o.u8(0);
  }
  if (b == "sql_variant" || b == "udt")
    throw std::runtime_error("the peer sends " + b + " values only as NULL");
  auto intn = [&](int n) {
    o.u8(n);
    int64_t x = v.get<int64_t>();
    // The low bytes of the two's complement form go out first, so -2 as a smallint is sent as FE
    // FF.
    for (int i = 0; i < n; ++i) o.u8((static_cast<uint64_t>(x) >> (8 * i)) & 0xFF);
  };
  if (b == "tinyint") return intn(1);
  if (b == "smallint") return intn(2);
  if (b == "int") return intn(4);
  if (b == "bigint") return intn(8);
  if (b == "bit") return o.u8(1), o.u8(v.get<bool>() ? 1 : 0);
  if (b == "real") {
    float f = v.get<float>();
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return o.u8(4), o.u32(bits);
  }
  if (b == "float") {
    double d = v.get<double>();
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return o.u8(8), o.u64(bits);
  }
  if (b == "money" || b == "smallmoney") {
    // Money is an integer count of ten-thousandths: 1.5 becomes 15000.
    auto x = static_cast<int64_t>(scaled(value_text(v), 4));
    if (b == "smallmoney") return o.u8(4), o.u32(static_cast<uint32_t>(x));
    // The 8-byte form sends its high 32-bit half first, each half being little-endian by itself,
    // so a plain `u64` would swap the halves.
    return o.u8(8), o.u32(static_cast<uint32_t>(static_cast<uint64_t>(x) >> 32)),
           o.u32(static_cast<uint32_t>(x));
  }
  if (b == "decimal" || b == "numeric") {
    i128 x = scaled(value_text(v), t.scale);
    int len = decimal_length(t.precision);
    // The sign byte is 1 for zero and positive values and 0 for negative ones; the bytes after it
    // hold the magnitude, not a two's complement number.
    o.u8(len), o.u8(x < 0 ? 0 : 1);
    u128 mag = x < 0 ? -x : x;
    for (int i = 0; i < len - 1; ++i) o.u8(static_cast<unsigned>((mag >> (8 * i)) & 0xFF));
    return;
  }
  if (b == "uniqueidentifier") {
    std::string hexs;
    for (char c : v.get<std::string>()) {
      if (c != '-') hexs += c;
    }
    Bytes g = from_hex(hexs);
    if (g.size() != 16) throw std::runtime_error("bad GUID in the script");
    o.u8(16);
    // The first three groups of a GUID are stored little-endian and the last two in text order, so
    // only the first eight bytes are rearranged.
    for (int i : {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15}) o.u8(g[i]);
    return;
  }
  if (b == "date") return o.u8(3), date_bytes(o, parse_datetime(v.get<std::string>(), true, false).days);
  if (b == "time") return o.u8(5), time_bytes(o, parse_datetime(v.get<std::string>(), false, true).ticks);
  if (b == "datetime2") {
    auto d = parse_datetime(v.get<std::string>(), true, true);
    return o.u8(8), time_bytes(o, d.ticks), date_bytes(o, d.days);
  }
  if (b == "datetimeoffset") {
    auto d = parse_datetime(v.get<std::string>(), true, true);
    // Stored as UTC: move the local time back by the offset.
    int64_t total = static_cast<int64_t>(d.ticks) - int64_t{d.offset_minutes} * 600000000;
    // The shift to UTC can cross midnight either way. 00:30 at +02:00 gives 18000000000 -
    // 72000000000, which is negative, so the day goes back by one and the time becomes
    // 810000000000, or 22:30.
    int64_t days = d.days + (total < 0 ? -1 : total >= 864000000000 ? 1 : 0);
    total -= (days - d.days) * 864000000000;
    o.u8(10), time_bytes(o, static_cast<uint64_t>(total)), date_bytes(o, days);
    return o.u16(static_cast<uint16_t>(d.offset_minutes));
  }
  if (b == "datetime" || b == "smalldatetime") {
    auto d = parse_datetime(v.get<std::string>(), true, true);
    int64_t days = d.days - kDay1900;
    if (b == "smalldatetime")
      return o.u8(4), o.u16(static_cast<unsigned>(days)), o.u16(static_cast<unsigned>(d.ticks / 600000000));
    // `datetime` counts 1/300 second. Adding half the divisor rounds to the nearest count: 0.01 s
    // is 100000 ticks and gives 350000 / 100000 = 3.
    uint64_t ticks300 = (d.ticks * 3 + 50000) / 100000;
    return o.u8(8), o.u32(static_cast<uint32_t>(days)), o.u32(static_cast<uint32_t>(ticks300));
  }
  Bytes data;
  if (b == "varbinary" || b == "binary") {
    data = from_hex(v.get<std::string>());
  } else if (b == "varchar" || b == "char") {
    // One byte for each code point, so the length on the wire matches the character count; a code
    // point above 0xFF becomes a question mark.
    for (char32_t c : decode_utf8(v.get<std::string>()))
      data.push_back(c < 0x100 ? static_cast<uint8_t>(c) : '?');
  } else {
    // Reached by the UTF-16 types: nvarchar, nchar and xml.
    data = utf16(v.get<std::string>());
  }
  if (plp_type) return plp(o, data, plp_chunk);
  o.u16(static_cast<unsigned>(data.size()));
  o.raw(data);
}

// Undoes the byte order used by `value`. The permutation is its own inverse, so the same index
// list serves both directions.
std::string guid_text(const uint8_t* g) {
  std::string s;
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += fmt::format("{:02x}", g[order[i]]);
  }
  return s;
}

// `ticks` counts units of 10^-scale seconds. At scale 3 the count 45296789 is raised to
// 452967890000, giving 12:34:56 and the fraction ".7890000", which is cut to ".789".
std::string time_text(uint64_t ticks, int scale) {
  for (int s = scale; s < 7; ++s) ticks *= 10;
  uint64_t secs = ticks / 10000000;
  std::string out = fmt::format("{:02}:{:02}:{:02}", secs / 3600, secs / 60 % 60, secs % 60);
  if (scale > 0) out += fmt::format(".{:07}", ticks % 10000000).substr(0, static_cast<size_t>(scale) + 1);
  return out;
}

uint64_t le(In& in, size_t n) {
  const uint8_t* p = in.need(n);
  uint64_t v = 0;
  for (size_t i = n; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

Bytes read_plp(In& in, bool& null) {
  uint64_t total = in.u64();
  // Only the NULL marker matters in the total. The data ends at the zero-length chunk, so a total
  // that differs from the bytes sent is not an error.
  null = total == 0xFFFFFFFFFFFFFFFFull;
  Bytes out;
  if (null) return out;
  // The bound stops a client that never sends the terminator from holding the loop forever.
  for (int chunks = 0; chunks < 1000000; ++chunks) {
    uint32_t n = in.u32();
    if (n == 0) return out;
    const uint8_t* p = in.need(n);
    out.insert(out.end(), p, p + n);
  }
  throw std::runtime_error("too many chunks");
}

}  // namespace

Bytes from_hex(const std::string& s) {
  Bytes out;
  // Takes whole pairs only, so a lone digit at the end adds nothing; a pair that does not start
  // like a hex number makes `std::stoi` throw.
  for (size_t i = 0; i + 1 < s.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

void Out::ucs2(std::string_view s) {
  for (char32_t cp : decode_utf8(s)) {
    if (cp >= 0x10000) {
      // Code points above 0xFFFF need a surrogate pair. U+1F600 leaves 0xF600, which splits into
      // 0x3D and 0x200 and goes out as D83D DE00.
      cp -= 0x10000;
      u16(0xD800 + (cp >> 10)), u16(0xDC00 + (cp & 0x3FF));
    } else {
      u16(cp);
    }
  }
}
void Out::b_varchar(std::string_view s) {
  Bytes x = utf16(s);
  // The count is in UTF-16 units, so a surrogate pair counts as two. It is one byte wide, which
  // limits the text to 255 units.
  u8(x.size() / 2), raw(x);
}
void Out::us_varchar(std::string_view s) {
  Bytes x = utf16(s);
  u16(x.size() / 2), raw(x);
}

// All reads of `In` come through here. Comparing with the remaining size, not adding `n` to the
// position, keeps a huge length from wrapping around. The returned pointer refers to the caller's
// buffer and is valid only as long as that buffer.
const uint8_t* In::need(size_t n) {
  if (b.size() - p < n) throw std::runtime_error("client message is truncated");
  const uint8_t* x = b.data() + p;
  p += n;
  return x;
}

std::string In::ucs2(size_t chars) { return utf16_to_utf8(std::span(need(chars * 2), chars * 2)); }

std::string utf16_to_utf8(std::span<const uint8_t> b) {
  std::string out;
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    char32_t u = b[i] | (b[i + 1] << 8);
    // A high surrogate is joined with the next unit only if that unit is complete; one at the very
    // end is encoded by itself. A final odd byte is ignored.
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < b.size()) {
      char32_t lo = b[i + 2] | (b[i + 3] << 8);
      u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
      i += 2;
    }
    put_utf8(out, u);
  }
  return out;
}

Bytes frame(uint8_t type, std::span<const uint8_t> payload, size_t size, bool end_of_message) {
  Bytes out;
  // Each packet spends 8 bytes on its header, so `size` must be greater than 8. With size 512, a
  // payload of 1000 bytes goes out as 504 and 496 bytes.
  size_t room = size - 8, off = 0;
  uint8_t id = 1;
  // The body runs at least once, so an empty payload still produces a packet consisting of its
  // header.
  do {
    size_t n = std::min(room, payload.size() - off);
    bool last = off + n == payload.size() && end_of_message;
    size_t len = n + 8;
    // The length covers the header and is big-endian, unlike the token data inside. The packet
    // number starts at 1 and wraps after 255.
    out.insert(out.end(),
               {type, uint8_t(last ? 1 : 0), uint8_t(len >> 8), uint8_t(len & 0xFF), 0, 0x33, id++, 0});
    out.insert(out.end(), payload.begin() + off, payload.begin() + off + n);
    off += n;
  } while (off < payload.size());
  return out;
}

void write_result_set(Out& out, const nlohmann::json& result) {
  const size_t plp_chunk = result.value("plp_chunk", size_t{0});
  std::vector<ColumnType> types;
  const auto& columns = result.at("columns");
  out.u8(0x81), out.u16(columns.size());
  for (const auto& c : columns) {
    // Kept in column order, because rows carry no type information and are encoded by index
    // against this list.
    types.push_back(parse_type(c.at("type")));
    out.u32(0), out.u16(0x0009);  // user type; flags: nullable, updatable unknown
    type_info(out, types.back());
    out.b_varchar(c.at("name").get<std::string>());
  }
  for (const auto& row : result.value("rows", nlohmann::json::array())) {
    out.u8(0xD1);
    // A row shorter than the column list throws from `at`; cells beyond the last column are not
    // sent.
    for (size_t i = 0; i < types.size(); ++i) value(out, types[i], row.at(i), plp_chunk);
  }
}

void write_done(Out& out, uint8_t token, unsigned status, uint64_t count) {
  out.u8(token), out.u16(status), out.u16(0xC1), out.u64(count);
}

void write_error(Out& out, bool error, uint32_t number, unsigned cls, std::string_view message) {
  // The token is built apart because its 16-bit byte length precedes it and is known only once the
  // texts are encoded. The environment changes below do the same.
  Out body;
  body.u32(number), body.u8(1), body.u8(cls), body.us_varchar(message), body.b_varchar("tdspeer"),
      body.b_varchar("");
  body.u32(1);
  out.u8(error ? 0xAA : 0xAB), out.u16(body.b.size()), out.raw(body.b);
}

void write_env_change_text(Out& out, unsigned type, std::string_view now, std::string_view before) {
  Out body;
  body.u8(type), body.b_varchar(now), body.b_varchar(before);
  out.u8(0xE3), out.u16(body.b.size()), out.raw(body.b);
}

// The counts here are bytes, whereas the text form counts UTF-16 units; a binary value sent
// through the text form would be converted and miscounted.
void write_env_change_bytes(Out& out, unsigned type, std::span<const uint8_t> now,
                            std::span<const uint8_t> before) {
  Out body;
  body.u8(type), body.u8(now.size()), body.raw(now), body.u8(before.size()), body.raw(before);
  out.u8(0xE3), out.u16(body.b.size()), out.raw(body.b);
}

nlohmann::json read_rpc_param(In& in) {
  nlohmann::json p;
  p["name"] = in.b_varchar();
  in.u8();  // status
  unsigned type = in.u8();
  // Skips the declared maximum length and returns the actual length of the value, where 0 means
  // NULL.
  auto fixed_len = [&]() {
    in.u8();
    return in.u8();
  };
  switch (type) {
    case 0x26: {
      unsigned n = fixed_len();
      // The name comes from the actual length, so a NULL of any integer width is reported as
      // bigint.
      p["type"] = n == 1 ? "tinyint" : n == 2 ? "smallint" : n == 4 ? "int" : "bigint";
      if (n == 0) return p["value"] = nullptr, p;
      uint64_t raw = le(in, n);
      int shift = 64 - 8 * static_cast<int>(n);
      // Shifting the value to the top and back extends its sign: FE FF at two bytes is shifted by
      // 48 and comes out as -2. A tinyint is unsigned and skips this.
      p["value"] = n == 1 ? static_cast<int64_t>(raw) : static_cast<int64_t>(raw << shift) >> shift;
      return p;
    }
    case 0x68: {
      p["type"] = "bit";
      unsigned n = fixed_len();
      return p["value"] = n == 0 ? nlohmann::json() : nlohmann::json(in.u8() != 0), p;
    }
    case 0x6D: {
      unsigned n = fixed_len();
      p["type"] = "float";
      if (n == 0) return p["value"] = nullptr, p;
      uint64_t raw = le(in, n);
      if (n == 4) {
        float f;
        auto bits = static_cast<uint32_t>(raw);
        std::memcpy(&f, &bits, 4);
        return p["value"] = f, p;
      }
      double d;
      std::memcpy(&d, &raw, 8);
      return p["value"] = d, p;
    }
    case 0x24: {
      p["type"] = "uniqueidentifier";
      unsigned n = fixed_len();
      return p["value"] = n == 0 ? nlohmann::json() : nlohmann::json(guid_text(in.need(16))), p;
    }
    case 0x6A:
    case 0x6C: {
      in.u8();
      unsigned precision = in.u8(), scale = in.u8();
      p["type"] = fmt::format("numeric({},{})", precision, scale);
      unsigned n = in.u8();
      if (n == 0) return p["value"] = nullptr, p;
      // The length `n` includes this sign byte, which is why the magnitude has `n - 1` bytes.
      bool positive = in.u8() == 1;
      u128 mag = 0;
      const uint8_t* m = in.need(n - 1);
      for (unsigned i = n - 1; i-- > 0;) mag = (mag << 8) | m[i];
      std::string digits;
      do {
        digits.insert(digits.begin(), char('0' + int(mag % 10)));
        mag /= 10;
      } while (mag);
      // Leading zeros guarantee a digit before the point: magnitude 5 at scale 2 becomes "005" and
      // then "0.05".
      if (digits.size() <= scale) digits.insert(0, scale + 1 - digits.size(), '0');
      if (scale) digits.insert(digits.size() - scale, ".");
      return p["value"] = (positive ? "" : "-") + digits, p;
    }
    case 0x28: {
      p["type"] = "date";
      unsigned n = in.u8();
      return p["value"] =
                 n == 0 ? nlohmann::json() : nlohmann::json(civil_from_days(kDay1 + int64_t(le(in, 3)))),
             p;
    }
    case 0x29:
    case 0x2A:
    case 0x2B: {
      int scale = static_cast<int>(in.u8());
      p["type"] = type == 0x29 ? "time" : type == 0x2A ? "datetime2" : "datetimeoffset";
      unsigned n = in.u8();
      if (n == 0) return p["value"] = nullptr, p;
      // The time's width depends on the scale the client declared, and the date follows directly,
      // so a wrong width would shift everything after it.
      size_t tlen = scale <= 2 ? 3 : scale <= 4 ? 4 : 5;
      std::string text = time_text(le(in, tlen), scale);
      if (type != 0x29) text = civil_from_days(kDay1 + int64_t(le(in, 3))) + " " + text;
      // The wire holds UTC and the text shows it unshifted; the offset is only appended in
      // minutes, such as "+120min".
      if (type == 0x2B) text += fmt::format(" {:+}min", static_cast<int16_t>(le(in, 2)));
      return p["value"] = text, p;
    }
    case 0x6F: {
      unsigned n = fixed_len();
      p["type"] = "datetime";
      if (n == 0) return p["value"] = nullptr, p;
      if (n == 4) {
        unsigned days = in.u16(), minutes = in.u16();
        return p["value"] =
                   civil_from_days(kDay1900 + days) + " " + time_text(uint64_t{minutes} * 600000000, 0),
               p;
      }
      // Signed, because dates before 1900 are sent as negative day counts.
      auto days = static_cast<int32_t>(in.u32());
      uint64_t t300 = in.u32();
      return p["value"] = civil_from_days(kDay1900 + days) + " " + time_text(t300 * 100000 / 3, 3), p;
    }
    case 0xE7:
    case 0xEF:
    case 0xA7:
    case 0xAF:
    case 0xA5:
    case 0xAD: {
      unsigned max = in.u16();
      bool chars = type != 0xA5 && type != 0xAD;
      bool unicode = type == 0xE7 || type == 0xEF;
      // Character types carry a five-byte collation between the maximum length and the data;
      // binary types have none.
      if (chars) in.need(5);
      p["type"] = fmt::format("{}({})",
                              unicode ? "nvarchar"
                              : chars ? "varchar"
                                      : "varbinary",
                              max == 0xFFFF ? std::string("max") : std::to_string(unicode ? max / 2 : max));
      bool null = false;
      Bytes data;
      // A declared length of 0xFFFF changes the layout of the value itself: chunks with a 64-bit
      // NULL marker in place of a 16-bit length.
      if (max == 0xFFFF) {
        data = read_plp(in, null);
      } else {
        unsigned n = in.u16();
        null = n == 0xFFFF;
        if (!null) {
          const uint8_t* d = in.need(n);
          data.assign(d, d + n);
        }
      }
      if (null) return p["value"] = nullptr, p;
      if (unicode) return p["value"] = utf16_to_utf8(data), p;
      if (chars) return p["value"] = std::string(data.begin(), data.end()), p;
      std::string hexs;
      for (uint8_t x : data) hexs += fmt::format("{:02x}", x);
      return p["value"] = hexs, p;
    }
    case 0x63: {
      in.u32();
      in.need(5);
      p["type"] = "ntext";
      uint32_t n = in.u32();
      if (n == 0xFFFFFFFF) return p["value"] = nullptr, p;
      return p["value"] = utf16_to_utf8(std::span(in.need(n), n)), p;
    }
    default:
      // The length of an unknown type cannot be determined, so the parameters behind it could not
      // be located either.
      throw std::runtime_error(fmt::format("the peer cannot read a parameter of type 0x{:02X}", type));
  }
}

}  // namespace tdspeer
