/*
 * Builds the client's TDS message payloads as byte vectors, and parses the server's pre-login
 * answer. Pre-login and login messages are offset tables followed by the data they point to.
 * Batches and parameterised calls start with a transaction header, followed by UTF-16 text or by
 * parameters. Each parameter is written as name, status, type description and value, and its wire
 * type has to agree with the declaration text sent in the same call. Integers are little-endian
 * except in the pre-login tables.
 */
#include "morvath/wire/encoder.h"

#include <fmt/format.h>

#include "morvath/wire/bytes.h"
#include "morvath/wire/error.h"
#include "morvath/wire/text.h"

namespace morvath {
namespace {

enum PreloginOption : uint8_t {
  kVersion = 0,
  kEncryption = 1,
  kInstOpt = 2,
  kThreadId = 3,
  kMars = 4,
  // Ends the option table; unlike the other tokens it has no offset and length after it.
  kTerminator = 0xFF
};

// Latin1_General_CI_AS: the collation sent with Unicode parameters; the server converts as needed.
constexpr uint8_t kParamCollation[5] = {0x09, 0x04, 0xD0, 0x00, 0x34};
// Stands in the type's maximum-length field and announces that the value is sent in chunks.
constexpr uint16_t kPlpMarker = 0xFFFF;
constexpr uint64_t kPlpNull = 0xFFFFFFFFFFFFFFFFull;
// Counted in UTF-16 units, so the wire length is twice this: 8000 bytes.
constexpr size_t kNvarcharMaxUnits = 4000;
constexpr size_t kVarbinaryMax = 8000;
constexpr size_t kPlpChunk = 8000;

// Both lengths include their own four bytes: 18 is 4 + 2 + 8 + 4, and 22 adds the 4 of the total.
void write_all_headers(ByteWriter& w, uint64_t descriptor) {
  w.u32(22);  // total length of ALL_HEADERS
  w.u32(18);  // this header's length
  w.u16(2);   // transaction descriptor header
  w.u64(descriptor);
  w.u32(1);  // outstanding requests
}

void write_b_varchar(ByteWriter& w, std::string_view text) {
  std::vector<uint8_t> utf16;
  append_utf16le(utf16, text);
  // The length byte counts UTF-16 units, so a character outside the basic plane uses two of the
  // 255.
  if (utf16.size() / 2 > 255)
    throw TdsClientError::encoding(fmt::format("the name \"{}\" is longer than 255 characters", text));
  w.u8(static_cast<uint8_t>(utf16.size() / 2));
  w.raw(utf16);
}

// Writes the total length, the chunks, then a zero-length chunk as the end mark. For 20000 bytes
// the chunks are 8000, 8000 and 4000; an empty value is just the total 0 and the end mark.
void write_plp(ByteWriter& w, std::span<const uint8_t> bytes) {
  w.u64(bytes.size());
  for (size_t off = 0; off < bytes.size(); off += kPlpChunk) {
    size_t n = std::min(kPlpChunk, bytes.size() - off);
    w.u32(static_cast<uint32_t>(n));
    w.raw(bytes.subspan(off, n));
  }
  w.u32(0);
}

// The type description is written even for null, and max selects both the declared length and the
// layout of the value, so the two cannot disagree.
void write_nvarchar(ByteWriter& w, const std::optional<std::string>& text, bool max) {
  w.u8(0xE7);
  w.u16(max ? kPlpMarker : static_cast<uint16_t>(kNvarcharMaxUnits * 2));
  w.raw(kParamCollation);
  if (!text) {
    if (max) {
      w.u64(kPlpNull);
    } else {
      w.u16(0xFFFF);
    }
    return;
  }
  std::vector<uint8_t> utf16;
  append_utf16le(utf16, *text);
  if (max) {
    write_plp(w, utf16);
  } else {
    // This prefix counts bytes, not characters, and has only 16 bits, so longer text has to come
    // through the max form.
    w.u16(static_cast<uint16_t>(utf16.size()));
    w.raw(utf16);
  }
}

// The smallest byte count that holds a day's increments: 8,640,000 at scale 2 fits 3 bytes,
// 864,000,000 at scale 4 fits 4, and 864,000,000,000 at scale 7 needs 5.
size_t time_length(uint8_t scale) { return scale <= 2 ? 3 : scale <= 4 ? 4 : 5; }

void write_time_bytes(ByteWriter& w, const TdsTime& t) {
  size_t n = time_length(t.scale);
  for (size_t i = 0; i < n; ++i) w.u8(static_cast<uint8_t>(t.increments >> (8 * i)));
}

void write_date_bytes(ByteWriter& w, uint32_t days) {
  for (int i = 0; i < 3; ++i) w.u8(static_cast<uint8_t>(days >> (8 * i)));
}

// Writes a type whose value is either absent or exactly length bytes, so body must write that
// many. An I32 of 5 becomes 26 04 04 05 00 00 00 in hex, and a null one 26 04 00. The body does
// not run for null, which keeps it from reading a missing value.
void write_fixed_n(ByteWriter& w, uint8_t type, uint8_t length, const TdsValue& v, auto&& body) {
  w.u8(type);
  w.u8(length);
  if (v.is_null()) {
    w.u8(0);
  } else {
    w.u8(length);
    body();
  }
}

void write_guid(ByteWriter& w, const TdsGuid& g) {
  // The first three groups travel little-endian.
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  // Each entry is the index in g of the next byte to send: a value starting 00 11 22 33 44 55 66
  // 77 goes out as 33 22 11 00 55 44 77 66, and the last eight bytes keep their order.
  for (int i : order) w.u8(g[i]);
}

// Writes the type description and then the value. Null still needs the full description, so every
// kind has a null form with its own length or marker.
void write_value(ByteWriter& w, const TdsValue& v) {
  switch (v.kind()) {
    case TdsValueKind::U8:
      return write_fixed_n(w, 0x26, 1, v, [&] { w.u8(v.as<uint8_t>()); });
    case TdsValueKind::I16:
      // The cast keeps the two's complement bits, so -1 is sent as FF FF.
      return write_fixed_n(w, 0x26, 2, v, [&] { w.u16(static_cast<uint16_t>(v.as<int16_t>())); });
    case TdsValueKind::I32:
      return write_fixed_n(w, 0x26, 4, v, [&] { w.u32(static_cast<uint32_t>(v.as<int32_t>())); });
    case TdsValueKind::I64:
      return write_fixed_n(w, 0x26, 8, v, [&] { w.u64(static_cast<uint64_t>(v.as<int64_t>())); });
    case TdsValueKind::F32:
      return write_fixed_n(w, 0x6D, 4, v, [&] {
        uint32_t bits;
        float f = v.as<float>();
        // Copies the bit pattern; a cast would convert the number instead.
        std::memcpy(&bits, &f, 4);
        w.u32(bits);
      });
    case TdsValueKind::F64:
      return write_fixed_n(w, 0x6D, 8, v, [&] {
        uint64_t bits;
        double d = v.as<double>();
        std::memcpy(&bits, &d, 8);
        w.u64(bits);
      });
    case TdsValueKind::Bit:
      return write_fixed_n(w, 0x68, 1, v, [&] { w.u8(v.as<bool>() ? 1 : 0); });
    case TdsValueKind::Guid:
      return write_fixed_n(w, 0x24, 16, v, [&] { write_guid(w, v.as<TdsGuid>()); });
    case TdsValueKind::String:
    case TdsValueKind::Xml: {
      std::optional<std::string> text;
      // Left empty for null, which write_nvarchar turns into the null marker of the chosen form.
      if (!v.is_null()) text = v.as<std::string>();
      // The same function names the type in the @params text, so declaration and wire form follow
      // one decision. Any other name, for Xml too, takes the max form.
      return write_nvarchar(w, text, tds_declared_type_name(v) != "nvarchar(4000)");
    }
    case TdsValueKind::Binary: {
      // Follows the declared name as strings do: the max form is chunked, the other has a 16-bit
      // byte length.
      bool max = tds_declared_type_name(v) == "varbinary(max)";
      w.u8(0xA5);
      w.u16(max ? kPlpMarker : static_cast<uint16_t>(kVarbinaryMax));
      if (v.is_null()) {
        if (max) {
          w.u64(kPlpNull);
        } else {
          w.u16(0xFFFF);
        }
      } else if (max) {
        write_plp(w, v.as<std::vector<uint8_t>>());
      } else {
        w.u16(static_cast<uint16_t>(v.as<std::vector<uint8_t>>().size()));
        w.raw(v.as<std::vector<uint8_t>>());
      }
      return;
    }
    case TdsValueKind::Numeric: {
      w.u8(0x6C);
      // The maximum value length: one sign byte and 16 bytes of magnitude.
      w.u8(17);
      if (v.is_null()) {
        // Null has no precision of its own, so 18 and scale 0 fill the description, and the last 0
        // is the value length.
        w.u8(18);
        w.u8(0);
        w.u8(0);
        return;
      }
      const auto& n = v.as<TdsNumeric>();
      unsigned precision = tds_numeric_precision(n);
      // Tested before the precision byte is written; 38 digits is the server type's limit.
      if (precision > 38) {
        throw TdsClientError::conversion(
            fmt::format("the numeric value {} needs more than 38 digits", tds_numeric_to_text(n)));
      }
      w.u8(static_cast<uint8_t>(precision));
      w.u8(n.scale);
      w.u8(17);
      // The sign byte is 1 for zero and positive values.
      w.u8(n.value < 0 ? 0 : 1);
      // Negating the value directly would overflow for the lowest signed number, so one is added
      // before and after. For -5: -5 + 1 is -4, negated 4, plus 1 gives 5.
      TdsUInt128 mag =
          n.value < 0 ? static_cast<TdsUInt128>(-(n.value + 1)) + 1 : static_cast<TdsUInt128>(n.value);
      for (int i = 0; i < 16; ++i) w.u8(static_cast<uint8_t>(mag >> (8 * i)));
      return;
    }
    case TdsValueKind::Date:
      w.u8(0x28);
      // Dates have no scale or maximum length in their description, so the value length follows
      // the type byte at once.
      if (v.is_null()) return w.u8(0);
      w.u8(3);
      return write_date_bytes(w, v.as<uint32_t>());
    case TdsValueKind::Time: {
      // A null carries no scale, so 7, the finest, is declared for it.
      uint8_t scale = v.is_null() ? 7 : v.as<TdsTime>().scale;
      w.u8(0x29);
      w.u8(scale);
      if (v.is_null()) return w.u8(0);
      w.u8(static_cast<uint8_t>(time_length(scale)));
      return write_time_bytes(w, v.as<TdsTime>());
    }
    case TdsValueKind::Datetime2: {
      uint8_t scale = v.is_null() ? 7 : v.as<TdsDatetime2>().time.scale;
      w.u8(0x2A);
      w.u8(scale);
      if (v.is_null()) return w.u8(0);
      // Time bytes plus three for the date: 8 at scale 7.
      w.u8(static_cast<uint8_t>(time_length(scale) + 3));
      write_time_bytes(w, v.as<TdsDatetime2>().time);
      return write_date_bytes(w, v.as<TdsDatetime2>().days);
    }
    case TdsValueKind::DatetimeOffset: {
      uint8_t scale = v.is_null() ? 7 : v.as<TdsDatetimeOffset>().utc.time.scale;
      w.u8(0x2B);
      w.u8(scale);
      if (v.is_null()) return w.u8(0);
      const auto& d = v.as<TdsDatetimeOffset>();
      // Three bytes of date and two of offset follow the time, which makes 10 at scale 7.
      w.u8(static_cast<uint8_t>(time_length(scale) + 5));
      write_time_bytes(w, d.utc.time);
      write_date_bytes(w, d.utc.days);
      // The time and date above are in UTC, with the offset sent beside them in signed minutes:
      // -60 goes out as the 16-bit pattern FFC4.
      return w.u16(static_cast<uint16_t>(d.offset_minutes));
    }
    case TdsValueKind::Datetime:
      // Shares its type byte with the small form below; the length, 8 or 4, tells them apart.
      return write_fixed_n(w, 0x6F, 8, v, [&] {
        w.u32(static_cast<uint32_t>(v.as<TdsDatetime>().days));
        w.u32(v.as<TdsDatetime>().ticks);
      });
    case TdsValueKind::SmallDatetime:
      return write_fixed_n(w, 0x6F, 4, v, [&] {
        w.u16(v.as<TdsSmallDatetime>().days);
        w.u16(v.as<TdsSmallDatetime>().minutes);
      });
  }
}

void write_param(ByteWriter& w, std::string_view name, const TdsValue& value) {
  write_b_varchar(w, name);
  w.u8(0);  // status flags: input parameter
  write_value(w, value);
}

// Offset/length pairs of Login7 point into the variable part after the 94-byte fixed part.
struct Login7Builder {
  // Both buffers grow together: each text() or empty() call adds a 4-byte pair to fixed and any
  // characters to data. The order of calls is therefore the order of the fields on the wire.
  ByteWriter fixed;
  ByteWriter data;
  static constexpr size_t kFixedSize = 94;

  void text(std::string_view value, bool obfuscate = false) {
    std::vector<uint8_t> utf16;
    append_utf16le(utf16, value);
    if (utf16.size() / 2 > 128) throw TdsClientError::config("a login field is longer than 128 characters");
    if (obfuscate) {
      // Swaps the two halves of each byte, then applies the XOR. The letter a, bytes 61 00,
      // becomes B3 A5.
      for (auto& b : utf16) b = static_cast<uint8_t>(((b << 4) | (b >> 4)) ^ 0xA5);
    }
    // Must be taken before the text is appended, since it marks where the field starts. Offsets
    // count bytes but lengths count UTF-16 units: a first field of 3 characters gets offset 94 and
    // length 3, and the next one starts at 100.
    fixed.u16(static_cast<uint16_t>(kFixedSize + data.size()));
    fixed.u16(static_cast<uint16_t>(utf16.size() / 2));
    data.raw(utf16);
  }
  void empty() {
    // An absent field still points at the current end of the data, with length 0.
    fixed.u16(static_cast<uint16_t>(kFixedSize + data.size()));
    fixed.u16(0);
  }
};

}  // namespace

std::vector<uint8_t> tds_encode_prelogin(TdsEncryptionOption encryption) {
  struct Option {
    uint8_t token;
    std::vector<uint8_t> data;
  };
  const std::vector<Option> options = {
      {kVersion, {1, 0, 0, 0, 0, 0}},
      {kEncryption, {static_cast<uint8_t>(encryption)}},
      {kInstOpt, {0}},
      {kThreadId, {0, 0, 0, 0}},
      {kMars, {0}},
  };
  ByteWriter w;
  // Each table entry takes 5 bytes and the terminator one, so with five options the data starts at
  // 26. The encryption byte then sits at 32, after the six version bytes.
  size_t offset = options.size() * 5 + 1;
  for (const auto& o : options) {
    w.u8(o.token);
    w.u16_be(static_cast<uint16_t>(offset));
    w.u16_be(static_cast<uint16_t>(o.data.size()));
    offset += o.data.size();
  }
  w.u8(kTerminator);
  for (const auto& o : options) w.raw(o.data);
  return std::move(w.bytes());
}

TdsPreloginReply tds_parse_prelogin(std::span<const uint8_t> payload) {
  TdsPreloginReply reply;
  bool has_encryption = false;
  // The payload is treated as complete, so a short read is a protocol error and not a request for
  // more bytes.
  ByteReader r(payload, true, "the pre-login answer");
  for (int options = 0;; ++options) {
    uint8_t token = r.u8();
    if (token == kTerminator) break;
    // Bounds the work on a table without a terminator. The index starts at 0, so up to 65 options
    // pass.
    if (options > 64) throw TdsClientError::protocol("the pre-login answer has too many options");
    uint16_t offset = r.u16_be();
    uint16_t length = r.u16_be();
    // Offsets count from the start of the payload. The sum is made in size_t and compared before
    // subspan, which does not check its range.
    if (size_t{offset} + length > payload.size()) {
      throw TdsClientError::protocol("a pre-login option points past the end of the answer");
    }
    auto data = payload.subspan(offset, length);
    if (token == kEncryption) {
      // The length is tested first so that data[0] exists, and the range test keeps the cast below
      // to values 0 to 3.
      if (length != 1 || data[0] > 3)
        throw TdsClientError::protocol("the pre-login ENCRYPTION option is malformed");
      reply.encryption = static_cast<TdsEncryptionOption>(data[0]);
      has_encryption = true;
    } else if (token == kVersion && length >= 4) {
      // Packs the first four bytes with the first one highest: 16, 0, 4, 0 gives 0x10000400. A
      // shorter version option is ignored.
      reply.server_version =
          (uint32_t{data[0]} << 24) | (uint32_t{data[1]} << 16) | (uint32_t{data[2]} << 8) | data[3];
    }
  }
  // The encryption option is required, so its absence is not read as some default mode.
  if (!has_encryption) throw TdsClientError::protocol("the pre-login answer has no ENCRYPTION option");
  return reply;
}

// The writes to b.fixed and the field calls must keep this order and add up to exactly 94 bytes,
// because every offset assumes that the data begins there.
std::vector<uint8_t> tds_encode_login7(const TdsLoginFields& f) {
  Login7Builder b;
  b.fixed.u32(0);  // total length, patched below
  b.fixed.u32(kTdsVersion74);
  b.fixed.u32(f.packet_size);
  b.fixed.u32(0x01000000);  // client program version
  b.fixed.u32(f.client_pid);
  b.fixed.u32(0);                                // connection id
  b.fixed.u8(0xE0);                              // USE_DB_ON | INIT_DB_FATAL | SET_LANG_ON
  b.fixed.u8(0x03);                              // INIT_LANG_FATAL | ODBC_ON
  b.fixed.u8(f.read_only_intent ? 0x20 : 0x00);  // type flags
  b.fixed.u8(0x00);                              // option flags 3
  b.fixed.u32(0);                                // client time zone
  b.fixed.u32(0x0409);                           // client LCID
  b.text(f.host_name);
  b.text(f.user);
  b.text(f.password, true);
  b.text(f.app_name);
  b.text(f.server_name);
  b.empty();  // extension
  b.text(f.library_name);
  b.empty();  // language: the login's default
  b.text(f.database);
  for (int i = 0; i < 6; ++i) b.fixed.u8(0);  // client id
  b.empty();                                  // SSPI
  b.empty();                                  // attach database file
  b.empty();                                  // change password
  b.fixed.u32(0);                             // long SSPI length
  std::vector<uint8_t> out = std::move(b.fixed.bytes());
  out.insert(out.end(), b.data.bytes().begin(), b.data.bytes().end());
  uint32_t total = static_cast<uint32_t>(out.size());
  // The total is known only now. It replaces the placeholder in the first four bytes, low byte
  // first, and includes itself: 94 when all fields are empty.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(total >> (8 * i));
  return out;
}

std::vector<uint8_t> tds_encode_sql_batch(std::string_view text, uint64_t transaction_descriptor) {
  ByteWriter w;
  write_all_headers(w, transaction_descriptor);
  // The text has no length prefix; it runs to the end of the message.
  append_utf16le(w.bytes(), text);
  return std::move(w.bytes());
}

// Gives text such as "@P1 nvarchar(4000),@P2 varbinary(max)", numbered from 1, or an empty string
// without parameters.
std::string tds_params_declaration(const std::vector<TdsValue>& params) {
  std::string out;
  for (size_t i = 0; i < params.size(); ++i) {
    out += fmt::format("{}@P{} {}", i ? "," : "", i + 1, tds_declared_type_name(params[i]));
  }
  return out;
}

std::vector<uint8_t> tds_encode_rpc_executesql(std::string_view statement,
                                               const std::vector<TdsValue>& params,
                                               uint64_t transaction_descriptor) {
  ByteWriter w;
  write_all_headers(w, transaction_descriptor);
  w.u16(0xFFFF);  // procedure given by id
  w.u16(10);      // sp_executesql
  w.u16(0);       // option flags
  // The first two parameters are the procedure's own, so the statement and the declarations must
  // precede the values.
  write_param(w, "@stmt", TdsValue::string(std::string(statement)));
  write_param(w, "@params", TdsValue::string(tds_params_declaration(params)));
  // Names are numbered as in the declaration text, which is what ties each value to its declared
  // type.
  for (size_t i = 0; i < params.size(); ++i) write_param(w, fmt::format("@P{}", i + 1), params[i]);
  return std::move(w.bytes());
}

}  // namespace morvath
