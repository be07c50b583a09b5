/*
 * Compares the client encoder's output with fixtures laid out field by field, then checks the
 * value and text helpers around it. Expected bytes come from hex() literals, joined by concat()
 * with utf16() for readable strings. RPC, batch and login fields are little-endian, while packet
 * lengths and prelogin offsets are big-endian, so byte order differs between fixtures.
 */
#include "morvath/wire/encoder.h"

#include <gtest/gtest.h>

#include "morvath/hex.h"
#include "morvath/wire/error.h"
#include "morvath/wire/packet.h"
#include "morvath/wire/text.h"

using namespace morvath;

namespace {

std::vector<uint8_t> utf16(std::string_view s) {
  std::vector<uint8_t> out;
  append_utf16le(out, s);
  return out;
}

}  // namespace

TEST(TdsEncoder, SpExecuteSqlOfAnIntAndAStringMatchesTheFixture) {
  auto payload = tds_encode_rpc_executesql("SELECT @P1", {TdsValue::i32(42), TdsValue::string("hi")}, 0);
  // Prefixes count different units: 05 before a name counts characters, while value lengths count
  // bytes. "SELECT @P1" has 10 characters, hence 1400 (20 bytes), and the 26-character declaration
  // gives 3400 (52 bytes). The type limit 401F is 8000 bytes, the 4000 characters of
  // nvarchar(4000).
  auto expected = concat({
      hex("16000000 12000000 0200 0000000000000000 01000000"),  // ALL_HEADERS, no transaction
      hex("FFFF 0A00 0000"),                                    // sp_executesql by id, no flags
      hex("05 4000 7300 7400 6D00 7400 00 E7 401F 0904D00034 1400"),
      utf16("SELECT @P1"),
      hex("07 4000 7000 6100 7200 6100 6D00 7300 00 E7 401F 0904D00034 3400"),
      utf16("@P1 int,@P2 nvarchar(4000)"),
      hex("03 4000 5000 3100 00 26 04 04 2A000000"),
      hex("03 4000 5000 3200 00 E7 401F 0904D00034 0400 6800 6900"),
  });
  EXPECT_EQ(payload, expected);
}

TEST(TdsEncoder, LongStringsTravelAsChunkedMaxValues) {
  // One character past the limit: 4001 characters make 8002 bytes (421F), so the type limit
  // becomes FFFF and the first chunk announces 8000 bytes (401F0000).
  std::string long_text(4001, 'x');
  std::vector<TdsValue> params = {TdsValue::string(long_text)};
  EXPECT_EQ(tds_params_declaration(params), "@P1 nvarchar(max)");
  auto payload = tds_encode_rpc_executesql("s", params, 0);
  auto marker = concat({hex("03 4000 5000 3100 00 E7 FFFF 0904D00034 421F000000000000 401F0000")});
  auto at = std::search(payload.begin(), payload.end(), marker.begin(), marker.end());
  ASSERT_NE(at, payload.end());
  // 8002 bytes: one chunk of 8000, one of 2, then the terminator.
  EXPECT_EQ(std::vector<uint8_t>(payload.end() - 10, payload.end()), hex("02000000 7800 00000000"));
}

TEST(TdsEncoder, TransactionDescriptorRidesInAllHeaders) {
  // The descriptor goes out low byte first, so it reads 01 to 08 on the wire. The batch text
  // follows the headers with no length of its own.
  auto payload = tds_encode_sql_batch("x", 0x0807060504030201ull);
  EXPECT_EQ(payload, hex("16000000 12000000 0200 0102030405060708 01000000 7800"));
}

TEST(TdsEncoder, AttentionIsOneBarePacket) {
  uint8_t id = 5;
  EXPECT_EQ(tds_attention_packet(id), hex("06 01 0008 0000 05 00"));
  EXPECT_EQ(id, 6);
}

TEST(TdsEncoder, MessagesSplitAtThePacketSize) {
  // A 512-byte packet holds 504 payload bytes after its 8-byte header, so 1000 splits into 504 and
  // 496, and the second length is 496 + 8 = 0x01F8. Status 01 marks the last packet. The id wraps
  // from 255 to 0, leaving 1 for the next one.
  std::vector<uint8_t> payload(1000, 0xAB);
  uint8_t id = 255;
  auto packets = tds_packetize(TdsPacketType::SqlBatch, payload, 512, id);
  ASSERT_EQ(packets.size(), 1000u + 16u);
  EXPECT_EQ(std::vector<uint8_t>(packets.begin(), packets.begin() + 8), hex("01 00 0200 0000 FF 00"));
  EXPECT_EQ(std::vector<uint8_t>(packets.begin() + 512, packets.begin() + 520), hex("01 01 01F8 0000 00 00"));
  EXPECT_EQ(id, 1);
}

TEST(TdsEncoder, PreloginAsksForTheEncryptionLevel) {
  // Five option entries of 5 bytes plus the FF terminator take 26 bytes, so the data starts at
  // 0x1A; each later offset adds the previous length, as in 0x1A + 6 = 0x20.
  EXPECT_EQ(tds_encode_prelogin(TdsEncryptionOption::On),
            hex("00 001A 0006  01 0020 0001  02 0021 0001  03 0022 0004  04 0026 0001  FF"
                "010000000000 01 00 00000000 00"));
  auto reply = tds_parse_prelogin(hex("00 000B 0006 01 0011 0001 FF 0F0007D00000 03"));
  EXPECT_EQ(reply.encryption, TdsEncryptionOption::Required);
  EXPECT_EQ(reply.server_version, 0x0F0007D0u);
  // Both options point outside their buffer: the first at offset 0x40, the second at six bytes
  // starting exactly where the input ends.
  EXPECT_THROW(tds_parse_prelogin(hex("01 0040 0001 FF")), TdsClientError);
  EXPECT_THROW(tds_parse_prelogin(hex("00 0006 0006 FF")), TdsClientError);
}

TEST(TdsEncoder, Login7CarriesTheFieldsAndHidesThePassword) {
  TdsLoginFields f;
  f.host_name = "h";
  f.user = "qm";
  f.password = "a";
  f.app_name = "app";
  f.server_name = "srv";
  f.library_name = "morvath";
  f.database = "db";
  auto p = tds_encode_login7(f);
  ASSERT_GE(p.size(), 94u);
  EXPECT_EQ(std::vector<uint8_t>(p.begin(), p.begin() + 12),
            concat({{static_cast<uint8_t>(p.size()), static_cast<uint8_t>(p.size() >> 8), 0, 0},
                    hex("04000074 00100000")}));
  // A table entry holds a little-endian byte offset from the start of the message, then a length
  // in characters, so the field spans twice that many bytes.
  auto field = [&](size_t at) {
    size_t off = p[at] | (p[at + 1] << 8), chars = p[at + 2] | (p[at + 3] << 8);
    return std::vector<uint8_t>(p.begin() + off, p.begin() + off + chars * 2);
  };
  EXPECT_EQ(field(36), utf16("h"));
  EXPECT_EQ(field(40), utf16("qm"));
  // 0x61 swaps to 0x16 and XORs to 0xB3; the zero high byte of the code unit becomes 0xA5.
  EXPECT_EQ(field(44), hex("B3 A5"));  // "a": nibbles swapped, then XOR 0xA5
  EXPECT_EQ(field(48), utf16("app"));
  EXPECT_EQ(field(52), utf16("srv"));
  EXPECT_EQ(field(60), utf16("morvath"));
  EXPECT_EQ(field(68), utf16("db"));
  EXPECT_EQ(p[36] | (p[37] << 8), 94);
}

TEST(TdsValues, DeclaredTypeNames) {
  TdsGuid g{};
  TdsInt128 thirty_eight_nines = 0;
  for (int i = 0; i < 38; ++i) thirty_eight_nines = thirty_eight_nines * 10 + 9;
  struct Case {
    TdsValue value;
    const char* declared;
  };
  // Precision is integer digits plus scale, at least 1: 1234 at scale 1 is 123.4, so 3 + 1 = 4,
  // while 5 at scale 2 is 0.05, so 0 + 2 = 2. A null string or binary takes the bounded type, not
  // max.
  const Case cases[] = {
      {TdsValue::u8(1), "tinyint"},
      {TdsValue::i16(1), "smallint"},
      {TdsValue::i32(1), "int"},
      {TdsValue::i64(1), "bigint"},
      {TdsValue::f32(1), "float(24)"},
      {TdsValue::f64(1), "float(53)"},
      {TdsValue::bit(true), "bit"},
      {TdsValue::string(std::nullopt), "nvarchar(4000)"},
      {TdsValue::string(std::string(4000, 'a')), "nvarchar(4000)"},
      {TdsValue::string(std::string(4001, 'a')), "nvarchar(max)"},
      {TdsValue::guid(g), "uniqueidentifier"},
      {TdsValue::binary(std::nullopt), "varbinary(8000)"},
      {TdsValue::binary(std::vector<uint8_t>(8000)), "varbinary(8000)"},
      {TdsValue::binary(std::vector<uint8_t>(8001)), "varbinary(max)"},
      {TdsValue::numeric(5, 2), "numeric(2,2)"},
      {TdsValue::numeric(1234, 1), "numeric(4,1)"},
      {TdsValue::numeric(-7, 0), "numeric(1,0)"},
      // A zero integer part takes no digit: every digit of numeric(38,38) is its fraction's.
      {TdsValue::numeric(5, 1), "numeric(1,1)"},
      {TdsValue::numeric(thirty_eight_nines, 38), "numeric(38,38)"},
      {TdsValue::numeric(0, 0), "numeric(1,0)"},
      {TdsValue::null_of(TdsValueKind::Numeric), "numeric"},
      {TdsValue::xml("<a/>"), "xml"},
      {TdsValue::datetime({}), "datetime"},
      {TdsValue::smalldatetime({}), "smalldatetime"},
      {TdsValue::time({}), "time"},
      {TdsValue::date(0), "date"},
      {TdsValue::datetime2({}), "datetime2"},
      {TdsValue::datetimeoffset({}), "datetimeoffset"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tds_declared_type_name(c.value), c.declared) << tds_value_debug(c.value);
}

TEST(TdsValues, NumericText) {
  struct Case {
    TdsInt128 value;
    uint8_t scale;
    const char* text;
  };
  // The fraction is zero-padded to the full scale, and the sign survives a zero integer part, as
  // in -0.05.
  const Case cases[] = {{12345, 2, "123.45"}, {-5, 2, "-0.05"},   {7, 0, "7"},
                        {0, 3, "0.000"},      {-120, 1, "-12.0"}, {0, 0, "0"}};
  for (const auto& c : cases) EXPECT_EQ(tds_numeric_to_text({c.value, c.scale}), c.text);
}

TEST(TdsValues, TypedReadsRefuseOtherKinds) {
  auto columns = std::make_shared<const std::vector<TdsColumn>>(2);
  TdsRow row(columns, {TdsValue::i32(7), TdsValue::null_of(TdsValueKind::String)}, 0);
  EXPECT_EQ(row.get_i32(0), 7);
  EXPECT_EQ(row.get_str(1), std::nullopt);
  try {
    // A null of the right kind reads as nullopt, but a different kind throws, even an I32 read as
    // i64.
    row.get_str(0);
    FAIL();
  } catch (const TdsClientError& e) {
    EXPECT_EQ(e.text(), "cannot interpret I32(Some(7)) as a String value");
  }
  EXPECT_THROW(row.get_i64(0), TdsClientError);
  EXPECT_THROW(row.get_i32(2), TdsClientError);
}

TEST(TdsValues, GuidsTravelInCanonicalOrderBothWays) {
  TdsGuid g = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
               0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  auto payload = tds_encode_rpc_executesql("s", {TdsValue::guid(g)}, 0);
  // The first three groups are byte-reversed (01234567 becomes 67452301) and the last eight bytes
  // keep their order. Comparing from the back checks just the payload's tail.
  auto wire = hex("24 10 10 67452301AB89EFCD0123456789ABCDEF");
  EXPECT_TRUE(std::equal(wire.rbegin(), wire.rend(), payload.rbegin()));
}

TEST(TdsText, Utf16RoundTripsAndReplacesBrokenInput) {
  std::string text = "a\xC3\xA9\xF0\x9F\x98\x80";
  EXPECT_EQ(utf16le_to_utf8(utf16(text)), text);
  EXPECT_EQ(utf16(std::string("\xFF", 1)), hex("FDFF"));
  // The unpaired high surrogate is replaced and the A after it survives. The expected literal is
  // split because \xBDA would be read as a single hex escape.
  EXPECT_EQ(utf16le_to_utf8(hex("00D8 4100")),
            "\xEF\xBF\xBD"
            "A");
}

// The chunks of a long value may split a code unit or a surrogate pair anywhere: the text reads
// as it would whole, for every way of cutting it in three.
TEST(TdsText, Utf16InChunksReadsAsWhole) {
  const std::vector<uint8_t> whole = utf16("a\xC3\xA9\xF0\x9F\x98\x80z");    // a, e-acute, a pair, z
  const std::vector<uint8_t> broken = hex("4100 00D8 00D8 00DC 00DC 3DD8");  // pending, lone, pair, lone
  for (const auto& bytes : {whole, broken}) {
    const std::string expected = utf16le_to_utf8(bytes);
    // Both cuts run from 0 to the full size, which covers empty pieces and cuts inside a code
    // unit.
    for (size_t a = 0; a <= bytes.size(); ++a) {
      for (size_t b = a; b <= bytes.size(); ++b) {
        const std::span<const uint8_t> all(bytes);
        const std::span<const uint8_t> pieces[] = {all.first(a), all.subspan(a, b - a), all.subspan(b)};
        EXPECT_EQ(utf16le_chunks_to_utf8(pieces), expected) << a << " " << b;
      }
    }
  }
  // A lone byte is half a code unit with nothing to complete it, which is an error, not a
  // replacement character.
  const std::vector<uint8_t> odd = hex("41");
  const std::span<const uint8_t> one[] = {odd};
  EXPECT_THROW(utf16le_chunks_to_utf8(one), TdsClientError);
}
