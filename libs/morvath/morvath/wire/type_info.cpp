/*
 * Decodes the column descriptions and row values of SQL Server's TDS protocol from a ByteReader
 * into TdsColumn and TdsValue. read_type_info comes first: it looks the type byte up in a table
 * and reads the length, precision, scale or collation that follows. read_value then uses that
 * column to pick one of three layouts: chunked (read_plp), fixed width, or length-prefixed
 * (read_prefixed). The bytes become text, a binary copy or, through decode_fixed, a number, date
 * or GUID. The decoders rely on limits that read_type_info has checked, such as a precision up to
 * 38 and a scale up to 7.
 */
#include "morvath/wire/type_info.h"

#include <fmt/format.h>

#include <algorithm>

#include "morvath/wire/text.h"

namespace morvath {
namespace {

// The largest value the client accepts: the 2 GiB of a (max) type.
constexpr uint64_t kMaxValueBytes = 0x7FFFFFFF;
// Both markers stand in the total-length field of a chunked value and lie far above
// kMaxValueBytes, so they must be recognised before the size limit is applied.
constexpr uint64_t kPlpNull = 0xFFFFFFFFFFFFFFFFull;
constexpr uint64_t kPlpUnknownLength = 0xFFFFFFFFFFFFFFFEull;

struct TypeEntry {
  uint8_t wire;
  TdsColumnType type;
  int fixed;  // fixed data length, or 0 for a type with a length prefix
};

// Two wire bytes can share one type: 0x3C is Money with 8 fixed bytes, 0x6E is Money with a length
// prefix. The width therefore belongs to the wire byte, not to the TdsColumnType. Null has -1 so
// that it counts neither as fixed data nor as length-prefixed.
constexpr TypeEntry kTypes[] = {
    {0x1F, TdsColumnType::Null, -1},     {0x32, TdsColumnType::Bit, 1},
    {0x30, TdsColumnType::Int1, 1},      {0x34, TdsColumnType::Int2, 2},
    {0x38, TdsColumnType::Int4, 4},      {0x7F, TdsColumnType::Int8, 8},
    {0x3A, TdsColumnType::Datetime4, 4}, {0x3B, TdsColumnType::Float4, 4},
    {0x3E, TdsColumnType::Float8, 8},    {0x3C, TdsColumnType::Money, 8},
    {0x3D, TdsColumnType::Datetime, 8},  {0x7A, TdsColumnType::Money4, 4},
    {0x24, TdsColumnType::Guid, 0},      {0x26, TdsColumnType::Intn, 0},
    {0x68, TdsColumnType::Bitn, 0},      {0x6A, TdsColumnType::Decimaln, 0},
    {0x6C, TdsColumnType::Numericn, 0},  {0x6D, TdsColumnType::Floatn, 0},
    {0x6E, TdsColumnType::Money, 0},     {0x6F, TdsColumnType::Datetimen, 0},
    {0x28, TdsColumnType::Daten, 0},     {0x29, TdsColumnType::Timen, 0},
    {0x2A, TdsColumnType::Datetime2, 0}, {0x2B, TdsColumnType::DatetimeOffsetn, 0},
    {0xA5, TdsColumnType::BigVarBin, 0}, {0xA7, TdsColumnType::BigVarChar, 0},
    {0xAD, TdsColumnType::BigBinary, 0}, {0xAF, TdsColumnType::BigChar, 0},
    {0xE7, TdsColumnType::NVarchar, 0},  {0xEF, TdsColumnType::NChar, 0},
    {0xF1, TdsColumnType::Xml, 0},       {0xF0, TdsColumnType::Udt, 0},
    {0x23, TdsColumnType::Text, 0},      {0x22, TdsColumnType::Image, 0},
    {0x63, TdsColumnType::NText, 0},     {0x62, TdsColumnType::SSVariant, 0},
};

const TypeEntry& entry_of(uint8_t wire) {
  for (const auto& e : kTypes) {
    if (e.wire == wire) return e;
  }
  throw TdsClientError::protocol(fmt::format("unknown column type 0x{:02X}", wire));
}

int fixed_length(uint8_t wire) { return entry_of(wire).fixed; }

// Takes five bytes, info before sort_id; the order of the reads is the wire order.
TdsCollation read_collation(ByteReader& r) {
  TdsCollation c;
  c.info = r.u32();
  c.sort_id = r.u8();
  return c;
}

// The count is in UTF-16 units, not bytes: a count of 5 takes 10 bytes. read_us_varchar differs
// only in its two-byte count.
std::string read_b_varchar(ByteReader& r) { return utf16le_to_utf8(r.take(size_t{r.u8()} * 2)); }
std::string read_us_varchar(ByteReader& r) { return utf16le_to_utf8(r.take(size_t{r.u16()} * 2)); }

// The width is the smallest that holds a whole day: 8,640,000 hundredths of a second fit in 3
// bytes, 864,000,000 units at scale 4 in 4 bytes, and 864,000,000,000 units at scale 7 in 5 bytes.
size_t time_length(uint8_t scale) { return scale <= 2 ? 3 : scale <= 4 ? 4 : 5; }

// Goes from the last byte down, so {0x01, 0x02} gives 0x0201 = 513 whatever the host's byte order.
// Empty input gives 0; beyond 8 bytes the high ones are shifted out.
uint64_t le_bytes(std::span<const uint8_t> b) {
  uint64_t v = 0;
  for (size_t i = b.size(); i-- > 0;) v = (v << 8) | b[i];
  return v;
}

void check_length(size_t got, std::initializer_list<size_t> allowed, const char* what) {
  for (size_t a : allowed) {
    if (got == a) return;
  }
  throw TdsClientError::protocol(fmt::format("a {} value has the invalid length {}", what, got));
}

// A PLP value: the chunk headers are walked first so that an incomplete value costs no copy.
// A value of declared length is not walked before its data can all be there (its bytes, one
// chunk header and the terminator), so a value arriving in many packets is walked a bounded
// number of times rather than once per packet.
using Chunks = std::vector<std::span<const uint8_t>>;

// Returns none for NULL but an empty list for a value of zero bytes, and callers must keep the two
// apart. The spans do not own their bytes, so callers convert or copy them.
std::optional<Chunks> read_plp(ByteReader& r) {
  uint64_t total = r.u64();
  if (total == kPlpNull) return std::nullopt;
  if (total != kPlpUnknownLength && total > kMaxValueBytes) {
    throw TdsClientError::protocol(fmt::format("a value of {} bytes exceeds the 2 GiB limit", total));
  }
  // The 8 is one chunk header plus the terminator: a total of 10 needs at least 4 + 10 + 4 = 18
  // bytes. An empty value has just the 4-byte terminator. More chunks need more headers, which the
  // walk below finds out.
  if (total != kPlpUnknownLength) r.peek(0, static_cast<size_t>(total) + (total > 0 ? 8 : 4));
  size_t offset = 0;
  uint64_t sum = 0;
  try {
    for (;;) {
      // The walk only peeks, at offsets from the unchanged read position, so running out of bytes
      // halfway leaves the reader where the value's chunks begin.
      uint32_t chunk = static_cast<uint32_t>(le_bytes(r.peek(offset, 4)));
      offset += 4;
      if (chunk == 0) break;
      sum += chunk;
      // Both limits are tested before the chunk's data is asked for, so an oversized chunk is
      // refused at once instead of being waited for. Testing at each step also keeps the 64-bit
      // sum from overflowing.
      if (sum > kMaxValueBytes) throw TdsClientError::protocol("a chunked value exceeds the 2 GiB limit");
      if (total != kPlpUnknownLength && sum > total) {
        throw TdsClientError::protocol("the chunks of a value exceed its declared length");
      }
      r.peek(offset, chunk);
      offset += chunk;
    }
  } catch (const NeedMoreBytes& more) {
    // A value of unknown length is walked again once the bytes buffered for it have doubled (or
    // its message has ended): a bounded number of walks for its whole length.
    if (total != kPlpUnknownLength) throw;
    // With 1000 bytes read and 3000 remaining, at least 8000 are asked for, even if the next
    // header lacks only a few bytes.
    throw NeedMoreBytes{std::max(more.need, 2 * (r.pos() + r.remaining()))};
  }
  // Too large a sum was refused in the walk, so this catches a terminator that comes early: a
  // declared 10 with chunks of 4 and 4 stops at 8.
  if (total != kPlpUnknownLength && sum != total) {
    throw TdsClientError::protocol("the chunks of a value do not add up to its declared length");
  }
  // The second pass consumes what the first one saw in full, so it cannot run short partway
  // through a value.
  Chunks out;
  for (;;) {
    uint32_t chunk = r.u32();
    if (chunk == 0) break;
    out.push_back(r.take(chunk));
  }
  return out;
}

std::vector<uint8_t> joined(const Chunks& chunks) {
  size_t total = 0;
  for (const auto& c : chunks) total += c.size();
  std::vector<uint8_t> out;
  out.reserve(total);
  for (const auto& c : chunks) out.insert(out.end(), c.begin(), c.end());
  return out;
}

// The data of a length-prefixed value, or none for NULL.
std::optional<std::span<const uint8_t>> read_prefixed(ByteReader& r, const TdsColumn& c) {
  // The meaning of a zero length depends on the type: for the character and binary types it is an
  // empty value, for sql_variant and the one-byte lengths it is NULL.
  switch (c.type) {
    case TdsColumnType::BigVarBin:
    case TdsColumnType::BigVarChar:
    case TdsColumnType::BigBinary:
    case TdsColumnType::BigChar:
    case TdsColumnType::NVarchar:
    case TdsColumnType::NChar: {
      uint16_t n = r.u16();
      // NULL has to be tested before the column's length, or the marker would be refused as a
      // value of 65535 bytes.
      if (n == 0xFFFF) return std::nullopt;
      if (n > c.max_length) {
        throw TdsClientError::protocol(
            fmt::format("a value of {} bytes exceeds its column's length {}", n, c.max_length));
      }
      return r.take(n);
    }
    case TdsColumnType::Text:
    case TdsColumnType::Image:
    case TdsColumnType::NText: {
      // A zero pointer length means NULL and nothing follows it. Otherwise the pointer is passed
      // over unread: a 16-byte pointer and the timestamp make 24 bytes before the data length.
      uint8_t pointer = r.u8();
      if (pointer == 0) return std::nullopt;
      r.skip(pointer);
      r.skip(8);  // text timestamp
      uint32_t n = r.u32();
      if (n > kMaxValueBytes)
        throw TdsClientError::protocol(fmt::format("a value of {} bytes exceeds the 2 GiB limit", n));
      return r.take(n);
    }
    case TdsColumnType::SSVariant: {
      uint32_t n = r.u32();
      if (n == 0) return std::nullopt;
      if (n > c.max_length) throw TdsClientError::protocol("a sql_variant value exceeds its column's length");
      return r.take(n);
    }
    default: {
      // The length is not compared with the column here; decode_fixed checks it against the
      // lengths its type allows.
      uint8_t n = r.u8();
      if (n == 0) return std::nullopt;
      return r.take(n);
    }
  }
}

TdsTime time_of(std::span<const uint8_t> b, uint8_t scale) { return TdsTime{le_bytes(b), scale}; }

// A day or an offset outside its type's range cannot come from a column (a datetimeoffset is
// stored as UTC, inside the range too): shown, it would be a value the server never stored.
uint32_t checked_day(std::span<const uint8_t> b, const char* what) {
  // 9999-12-31, counted in days from 0001-01-01.
  constexpr uint64_t kLastDay = 3652058;
  // Three bytes can hold up to 16,777,215, well past the last day, so the range needs a check of
  // its own.
  const uint64_t day = le_bytes(b);
  if (day > kLastDay)
    throw TdsClientError::protocol(fmt::format("a {} value's date is past 9999-12-31", what));
  return static_cast<uint32_t>(day);
}

int16_t checked_offset(std::span<const uint8_t> b) {
  // The cast to 16 bits restores the sign: bytes D4 FE read as 0xFED4 = 65236, which becomes -300
  // minutes, five hours behind UTC.
  const auto minutes = static_cast<int16_t>(le_bytes(b));
  if (minutes < -840 || minutes > 840) {
    throw TdsClientError::protocol(
        fmt::format("a datetimeoffset value's offset of {} minutes is beyond 14 hours", minutes));
  }
  return minutes;
}

TdsValue decode_text(const TdsColumn& c, std::span<const uint8_t> d) {
  switch (c.type) {
    case TdsColumnType::NVarchar:
    case TdsColumnType::NChar:
    case TdsColumnType::NText:
      return TdsValue::string(utf16le_to_utf8(d));
    // Takes the varchar, char and text types, whose bytes depend on the collation's code page; a
    // column without one uses a default TdsCollation.
    default:
      return TdsValue::string(code_page_to_utf8(d, c.collation.value_or(TdsCollation{})));
  }
}

// A value with more digits than its column's precision cannot come from the column: shown, it
// would be a number the server never stored.
TdsValue decode_numeric(std::span<const uint8_t> d, uint8_t precision, uint8_t scale) {
  // One sign byte, then a magnitude of 4, 8, 12 or 16 bytes.
  check_length(d.size(), {5, 9, 13, 17}, "numeric");
  TdsUInt128 mag = 0;
  // Stops at index 1 to leave out the sign byte: {1, 0x39, 0x30, 0, 0} gives 0x3039 = 12345, which
  // is 123.45 at scale 2.
  for (size_t i = d.size(); i-- > 1;) mag = (mag << 8) | d[i];
  TdsUInt128 limit = 1;
  // read_type_info allows a precision of at most 38, and 10^38 still fits in 128 bits. A magnitude
  // below it also fits the signed type, so the cast and the negation further down cannot overflow.
  for (uint8_t i = 0; i < precision; ++i) limit *= 10;
  if (mag >= limit) {
    throw TdsClientError::protocol(
        fmt::format("a numeric value has more digits than its column's precision {}", precision));
  }
  auto v = static_cast<TdsInt128>(mag);
  return TdsValue::numeric(d[0] == 0 ? -v : v, scale);
}

TdsValue decode_fixed(const TdsColumn& c, std::span<const uint8_t> d) {
  // Computed for every type, though it holds the whole value only up to 8 bytes; the GUID and
  // numeric cases work from the span instead.
  auto u = le_bytes(d);
  switch (c.type) {
    case TdsColumnType::Bit:
    case TdsColumnType::Bitn:
      check_length(d.size(), {1}, "bit");
      return TdsValue::bit(u != 0);
    // The plain integer types need no length check, as read_value takes exactly the width in
    // kTypes for them.
    case TdsColumnType::Int1:
      return TdsValue::u8(static_cast<uint8_t>(u));
    case TdsColumnType::Int2:
      return TdsValue::i16(static_cast<int16_t>(u));
    case TdsColumnType::Int4:
      return TdsValue::i32(static_cast<int32_t>(u));
    case TdsColumnType::Int8:
      return TdsValue::i64(static_cast<int64_t>(u));
    // The width comes from the value's own length, not from the column. One byte is unsigned
    // (tinyint), the wider ones are signed.
    case TdsColumnType::Intn:
      check_length(d.size(), {1, 2, 4, 8}, "int");
      if (d.size() == 1) return TdsValue::u8(static_cast<uint8_t>(u));
      if (d.size() == 2) return TdsValue::i16(static_cast<int16_t>(u));
      if (d.size() == 4) return TdsValue::i32(static_cast<int32_t>(u));
      return TdsValue::i64(static_cast<int64_t>(u));
    case TdsColumnType::Float4:
    case TdsColumnType::Float8:
    case TdsColumnType::Floatn: {
      check_length(d.size(), {4, 8}, "float");
      if (d.size() == 4) {
        float f;
        auto bits = static_cast<uint32_t>(u);
        // Copies the bit pattern; a cast from the integer would convert its numeric value instead.
        std::memcpy(&f, &bits, 4);
        return TdsValue::f32(f);
      }
      double x;
      std::memcpy(&x, &u, 8);
      return TdsValue::f64(x);
    }
    case TdsColumnType::Money:
    case TdsColumnType::Money4:
      check_length(d.size(), {4, 8}, "money");
      // The cast to int32_t comes first so that a negative amount is sign-extended: 0xFFFFFFFF is
      // -1, or -0.0001. In the 8-byte form 1.0000 arrives as a zero half followed by 10000, and
      // swapping the halves gives 10000.
      if (d.size() == 4) return TdsValue::money(static_cast<int32_t>(u));
      // High 32 bits first, each half little-endian.
      return TdsValue::money(static_cast<int64_t>((u << 32) | (u >> 32)));
    case TdsColumnType::Datetime4:
    case TdsColumnType::Datetime:
    case TdsColumnType::Datetimen:
      check_length(d.size(), {4, 8}, "datetime");
      if (d.size() == 4) {
        return TdsValue::smalldatetime({static_cast<uint16_t>(u), static_cast<uint16_t>(u >> 16)});
      }
      // The day count is signed because datetime reaches back before 1900.
      return TdsValue::datetime({static_cast<int32_t>(u), static_cast<uint32_t>(u >> 32)});
    case TdsColumnType::Guid: {
      check_length(d.size(), {16}, "uniqueidentifier");
      TdsGuid g;
      // The first three GUID fields are little-endian on the wire and are reversed one by one, the
      // last 8 bytes keep their order: 33 22 11 00 becomes 00 11 22 33.
      const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
      for (int i = 0; i < 16; ++i) g[i] = d[order[i]];
      return TdsValue::guid(g);
    }
    case TdsColumnType::Decimaln:
    case TdsColumnType::Numericn:
      return decode_numeric(d, c.precision, c.scale);
    case TdsColumnType::Daten:
      check_length(d.size(), {3}, "date");
      return TdsValue::date(checked_day(d, "date"));
    case TdsColumnType::Timen:
      check_length(d.size(), {time_length(c.scale)}, "time");
      return TdsValue::time(time_of(d, c.scale));
    case TdsColumnType::Datetime2: {
      size_t t = time_length(c.scale);
      // The time comes first and the date takes the last 3 bytes, so scale 7 needs 5 + 3 = 8. The
      // check must precede first and subspan, which are undefined beyond the end of the data.
      check_length(d.size(), {t + 3}, "datetime2");
      return TdsValue::datetime2({checked_day(d.subspan(t, 3), "datetime2"), time_of(d.first(t), c.scale)});
    }
    case TdsColumnType::DatetimeOffsetn: {
      size_t t = time_length(c.scale);
      // As datetime2 with two offset bytes at the end: scale 7 needs 5 + 3 + 2 = 10.
      check_length(d.size(), {t + 5}, "datetimeoffset");
      TdsDatetime2 utc{checked_day(d.subspan(t, 3), "datetimeoffset"), time_of(d.first(t), c.scale)};
      return TdsValue::datetimeoffset({utc, checked_offset(d.subspan(t + 3, 2))});
    }
    default:
      break;
  }
  throw TdsClientError::protocol("a value of an unexpected type");
}

}  // namespace

bool has_table_name(TdsColumnType type) {
  return type == TdsColumnType::Text || type == TdsColumnType::NText || type == TdsColumnType::Image;
}

TdsColumn read_type_info(ByteReader& r) {
  TdsColumn c;
  c.wire_type = r.u8();
  const TypeEntry& e = entry_of(c.wire_type);
  c.type = e.type;
  // Nothing follows the type byte of these types, so reading more would eat into the next item.
  // Null's -1 becomes a length of 0.
  if (e.fixed != 0) {
    c.max_length = e.fixed < 0 ? 0 : static_cast<uint32_t>(e.fixed);
    return c;
  }
  switch (c.type) {
    case TdsColumnType::Daten:
      c.max_length = 3;
      break;
    case TdsColumnType::Timen:
    case TdsColumnType::Datetime2:
    case TdsColumnType::DatetimeOffsetn:
      c.scale = r.u8();
      // time_length gives 5 bytes for anything above 4, which is right only up to 7.
      if (c.scale > 7) throw TdsClientError::protocol(fmt::format("a time scale of {} is above 7", c.scale));
      break;
    case TdsColumnType::Decimaln:
    case TdsColumnType::Numericn:
      c.max_length = r.u8();
      c.precision = r.u8();
      c.scale = r.u8();
      // The precision bound keeps the powers of ten in decode_numeric within 128 bits.
      if (c.precision > 38 || c.scale > c.precision)
        throw TdsClientError::protocol("a numeric column has an invalid precision or scale");
      break;
    case TdsColumnType::BigVarBin:
    case TdsColumnType::BigBinary:
    case TdsColumnType::BigVarChar:
    case TdsColumnType::BigChar:
    case TdsColumnType::NVarchar:
    case TdsColumnType::NChar:
      c.max_length = r.u16();
      // The binary types send no collation; reading one for them would shift everything after it
      // by five bytes.
      if (c.type == TdsColumnType::BigVarChar || c.type == TdsColumnType::BigChar ||
          c.type == TdsColumnType::NVarchar || c.type == TdsColumnType::NChar) {
        c.collation = read_collation(r);
      }
      c.plp = c.max_length == 0xFFFF;
      if (c.plp && (c.type == TdsColumnType::BigBinary || c.type == TdsColumnType::BigChar ||
                    c.type == TdsColumnType::NChar)) {
        throw TdsClientError::protocol("a fixed-length column declares a chunked length");
      }
      // Tested only for unchunked columns, since the marker 0xFFFF is itself above 8000.
      if (!c.plp && c.max_length > 8000)
        throw TdsClientError::protocol(fmt::format("a column length of {} is above 8000", c.max_length));
      break;
    case TdsColumnType::Text:
    case TdsColumnType::NText:
    case TdsColumnType::Image:
      c.max_length = r.u32();
      if (c.type != TdsColumnType::Image) c.collation = read_collation(r);
      break;
    case TdsColumnType::SSVariant:
      c.max_length = r.u32();
      break;
    case TdsColumnType::Xml:
      c.plp = true;
      // The names are read and dropped: only the reader's position matters, which must end up
      // behind them.
      if (r.u8() != 0) {  // schema: database, owning schema, collection
        read_b_varchar(r);
        read_b_varchar(r);
        read_us_varchar(r);
      }
      break;
    case TdsColumnType::Udt:
      // Values are chunked whatever the declared length says, and the four names are passed over
      // as for XML.
      c.plp = true;
      c.max_length = r.u16();
      read_b_varchar(r);
      read_b_varchar(r);
      read_b_varchar(r);
      read_us_varchar(r);
      break;
    default:
      c.max_length = r.u8();  // Intn, Bitn, Floatn, Money, Datetimen, Guid
      break;
  }
  return c;
}

TdsValueKind value_kind_of(const TdsColumn& c) {
  switch (c.type) {
    case TdsColumnType::Bit:
    case TdsColumnType::Bitn:
      return TdsValueKind::Bit;
    case TdsColumnType::Int1:
      return TdsValueKind::U8;
    case TdsColumnType::Int2:
      return TdsValueKind::I16;
    case TdsColumnType::Int4:
      return TdsValueKind::I32;
    case TdsColumnType::Int8:
      return TdsValueKind::I64;
    case TdsColumnType::Intn:
      // The declared width decides here because a NULL has no data to take it from; decode_fixed
      // uses the actual length for other values.
      return c.max_length == 1   ? TdsValueKind::U8
             : c.max_length == 2 ? TdsValueKind::I16
             : c.max_length == 4 ? TdsValueKind::I32
                                 : TdsValueKind::I64;
    case TdsColumnType::Float4:
      return TdsValueKind::F32;
    case TdsColumnType::Floatn:
      return c.max_length == 4 ? TdsValueKind::F32 : TdsValueKind::F64;
    case TdsColumnType::Float8:
    // Money reads as a double; TdsValue::money keeps the exact amount beside it.
    case TdsColumnType::Money:
    case TdsColumnType::Money4:
      return TdsValueKind::F64;
    case TdsColumnType::Datetime4:
      return TdsValueKind::SmallDatetime;
    case TdsColumnType::Datetime:
      return TdsValueKind::Datetime;
    case TdsColumnType::Datetimen:
      return c.max_length == 4 ? TdsValueKind::SmallDatetime : TdsValueKind::Datetime;
    case TdsColumnType::Guid:
      return TdsValueKind::Guid;
    case TdsColumnType::Decimaln:
    case TdsColumnType::Numericn:
      return TdsValueKind::Numeric;
    case TdsColumnType::Daten:
      return TdsValueKind::Date;
    case TdsColumnType::Timen:
      return TdsValueKind::Time;
    case TdsColumnType::Datetime2:
      return TdsValueKind::Datetime2;
    case TdsColumnType::DatetimeOffsetn:
      return TdsValueKind::DatetimeOffset;
    case TdsColumnType::Xml:
      return TdsValueKind::Xml;
    case TdsColumnType::BigVarBin:
    case TdsColumnType::BigBinary:
    case TdsColumnType::Image:
    case TdsColumnType::Udt:
    case TdsColumnType::SSVariant:
      return TdsValueKind::Binary;
    // Leaves the character types and Null, so an untyped NULL is a String one.
    default:
      return TdsValueKind::String;
  }
}

TdsValue read_value(ByteReader& r, const TdsColumn& c) {
  TdsValueKind kind = value_kind_of(c);
  // Must come before the layouts below: this type has no bytes at all, and read_prefixed would
  // take a length byte that belongs to the next value.
  if (c.type == TdsColumnType::Null) return TdsValue::null_of(kind);
  if (c.plp) {
    // Unicode text is converted straight from the chunks: no joined copy of a long value.
    auto chunks = read_plp(r);
    if (!chunks) return TdsValue::null_of(kind);
    if (c.type == TdsColumnType::Xml) return TdsValue::xml(utf16le_chunks_to_utf8(*chunks));
    if (c.type == TdsColumnType::NVarchar) return TdsValue::string(utf16le_chunks_to_utf8(*chunks));
    if (kind == TdsValueKind::Binary) return TdsValue::binary(joined(*chunks));
    // Only varchar(max) gets here. Its chunks are joined first because a multi-byte character may
    // be split between two of them.
    return decode_text(c, joined(*chunks));
  }
  std::optional<std::span<const uint8_t>> data;
  int fixed = fixed_length(c.wire_type);
  // A fixed-width type has no length on the wire and therefore no way to be NULL.
  if (fixed > 0) {
    data = r.take(static_cast<size_t>(fixed));
  } else {
    data = read_prefixed(r, c);
  }
  if (!data) return TdsValue::null_of(kind);
  // The span does not own its bytes, so the value takes a copy.
  if (kind == TdsValueKind::Binary) return TdsValue::binary(std::vector<uint8_t>(data->begin(), data->end()));
  if (kind == TdsValueKind::String) return decode_text(c, *data);
  return decode_fixed(c, *data);
}

}  // namespace morvath
