/*
 * Drives the token parser over literal messages and a shared response fixture that covers the
 * column types. Bytes go in through feed() and next() is called until it returns nothing; whatever
 * is still incomplete stays in buffered(). The tests vary where the input is cut, truncate it,
 * corrupt it and check the decoded tokens. Malformed input must surface as TdsClientError.
 */
#include <gtest/gtest.h>

#include <random>

#include "morvath/hex.h"
#include "morvath/type_fixture.h"
#include "morvath/wire/error.h"
#include "morvath/wire/tokens.h"

using namespace morvath;

namespace {

// Feeds `bytes` in pieces of `step`, the last one ending the message, and collects every token.
std::vector<TdsToken> parse_all(const std::vector<uint8_t>& bytes, size_t step) {
  TdsTokenParser parser;
  std::vector<TdsToken> tokens;
  for (size_t off = 0; off < bytes.size(); off += step) {
    const size_t n = std::min(step, bytes.size() - off);
    // The flag is true only for the piece that reaches the end of the input. Tokens are drained
    // after each piece, so one that spans pieces must be resumed from what the parser kept.
    parser.feed(std::span<const uint8_t>(bytes).subspan(off, n), off + n == bytes.size());
    while (auto t = parser.next()) tokens.push_back(std::move(*t));
  }
  EXPECT_TRUE(parser.buffered().empty());
  return tokens;
}

}  // namespace

TEST(TdsTokenParser, DecodesEveryColumnTypeOfTheFixture) {
  const auto& cases = type_cases();
  auto tokens = parse_all(type_fixture_response(), type_fixture_response().size());
  ASSERT_EQ(tokens.size(), 4u);
  const auto& md = std::get<TdsColMetadataToken>(tokens[0]);
  ASSERT_EQ(md.columns->size(), cases.size());
  const auto& row = std::get<TdsRowToken>(tokens[1]);
  const auto& nulls = std::get<TdsRowToken>(tokens[2]);
  // The fixture sends one row of values and one of nulls for the same columns; a null cell still
  // carries the kind of its column.
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ((*md.columns)[i].name, cases[i].name);
    EXPECT_EQ((*md.columns)[i].type, cases[i].type);
    EXPECT_EQ(row.cells[i], cases[i].expected) << tds_value_debug(row.cells[i]);
    EXPECT_TRUE(nulls.cells[i].is_null());
    EXPECT_EQ(nulls.cells[i].kind(), cases[i].expected.kind());
  }
  const auto& done = std::get<TdsDoneToken>(tokens[3]);
  EXPECT_EQ(done.row_count, 2u);
  EXPECT_EQ(done.status, kDoneCount);
}

TEST(TdsTokenParser, TokensSpanAnyPieceBoundary) {
  auto whole = parse_all(type_fixture_response(), 1 << 20);
  // Small steps cut through lengths and values alike; 504 is the payload of a 512-byte packet
  // after its 8-byte header.
  for (size_t step : {1u, 2u, 3u, 7u, 504u}) {
    SCOPED_TRACE(step);
    auto pieces = parse_all(type_fixture_response(), step);
    ASSERT_EQ(pieces.size(), whole.size());
    EXPECT_EQ(std::get<TdsRowToken>(pieces[1]).cells, std::get<TdsRowToken>(whole[1]).cells);
  }
}

// A chunked value of unknown length, arriving in many pieces, is put together whole; the row
// after it is read by the end of the message at the latest.
TEST(TdsTokenParser, AChunkedValueOfUnknownLengthArrivingInPiecesReadsWhole) {
  std::vector<uint8_t> bytes = hex("81 0100 00000000 0900 F1 00 01 7600");  // one xml column "v"
  std::u16string text;
  const auto le32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  bytes.push_back(0xD1);
  // Low byte first, this is 0xFFFFFFFFFFFFFFFE in the place of a total length, so only the
  // zero-length chunk written after the loop ends the value.
  for (int i = 0; i < 8; ++i) bytes.push_back(i == 0 ? 0xFE : 0xFF);  // unknown length
  for (int c = 0; c < 600; ++c) {
    // Each chunk is 1000 bytes, or 500 UTF-16 units, so 600 chunks give 300000 characters, and
    // each chunk is larger than the 512-byte pieces fed.
    le32(1000);
    for (int i = 0; i < 500; ++i) {
      const char16_t ch = static_cast<char16_t>(u'a' + (c + i) % 26);
      text.push_back(ch);
      bytes.push_back(static_cast<uint8_t>(ch)), bytes.push_back(0);
    }
  }
  le32(0);
  const auto done = hex("FD 1000 C100 0100000000000000");
  bytes.insert(bytes.end(), done.begin(), done.end());
  const auto tokens = parse_all(bytes, 512);
  ASSERT_EQ(tokens.size(), 3u);
  const auto& cell = std::get<TdsRowToken>(tokens[1]).cells.at(0);
  ASSERT_EQ(cell.kind(), TdsValueKind::Xml);
  // The letters are ASCII, so the UTF-8 size in bytes equals the number of UTF-16 units.
  EXPECT_EQ(cell.as<std::string>().size(), text.size());
  EXPECT_EQ(cell.as<std::string>().substr(0, 3), "abc");
  EXPECT_EQ(std::get<TdsDoneToken>(tokens[2]).row_count, 1u);
}

TEST(TdsTokenParser, MoneyKeepsItsExactAmount) {
  auto tokens = parse_all(type_fixture_response(), 64);
  const auto& cells = std::get<TdsRowToken>(tokens[1]).cells;
  const auto& cases = type_cases();
  for (size_t i = 0; i < cases.size(); ++i) {
    if (std::string(cases[i].name) == "money") {
      // The integer count of ten-thousandths is exact; the double is a conversion of it, hence the
      // tolerant comparison.
      EXPECT_EQ(cells[i].money_ten_thousandths(), -123456);
      EXPECT_DOUBLE_EQ(cells[i].as<double>(), -12.3456);
    }
  }
}

TEST(TdsTokenParser, RowBeforeColumnMetadataFails) {
  TdsTokenParser parser;
  // A row does not describe its own cells, so without column metadata the parser cannot tell how
  // to read them.
  parser.feed(hex("D1 01000000"));
  try {
    parser.next();
    FAIL() << "no error";
  } catch (const TdsClientError& e) {
    EXPECT_EQ(e.kind(), TdsErrorKind::Protocol);
    EXPECT_EQ(e.text(), "ROW token arrived before any column metadata");
  }
}

TEST(TdsTokenParser, EveryTruncatedPrefixLeavesBytesOrEndsAtAToken) {
  auto bytes = type_fixture_response();
  std::vector<size_t> boundaries;
  {
    TdsTokenParser parser;
    parser.feed(bytes);
    size_t consumed = 0;
    while (parser.next()) {
      // What has left the buffer after a token is the offset where that token ends, and those
      // offsets are the boundaries used below.
      consumed = bytes.size() - parser.buffered().size();
      boundaries.push_back(consumed);
    }
  }
  for (size_t n = 1; n < bytes.size(); ++n) {
    TdsTokenParser parser;
    parser.feed(std::span<const uint8_t>(bytes).first(n));
    while (parser.next()) {
    }
    bool at_boundary = std::find(boundaries.begin(), boundaries.end(), n) != boundaries.end();
    // A prefix must drain completely exactly when it ends on a token boundary; anywhere else, the
    // partial token has to remain buffered without an error.
    EXPECT_EQ(parser.buffered().empty(), at_boundary) << "prefix " << n;
  }
}

TEST(TdsTokenParser, MalformedInputIsAProtocolError) {
  struct Case {
    const char* name;
    const char* bytes;
  };
  // Each entry breaks one rule. For example, 0110 is 0x1001 = 4097 columns, the chunk case
  // declares 1 byte in total but sends 2, the 2 GiB case declares 2^32 bytes, and precision 28 is
  // 40 in decimal.
  const Case cases[] = {
      {"unknown token", "C7 00"},
      {"unknown column type", "81 0100 00000000 0000 99 00"},
      {"too many columns", "81 0110"},
      {"intn of length 3", "81 0100 00000000 0000 26 04 00 D1 03 010203"},
      {"value above its column length", "81 0100 00000000 0000 A5 0200 00 D1 0300 010203"},
      {"chunks above declared length",
       "81 0100 00000000 0000 A5 FFFF 00 D1 0100000000000000 02000000 0102 00000000"},
      {"plp above 2 GiB", "81 0100 00000000 0000 A5 FFFF 00 D1 0000000001000000"},
      {"time scale 9", "81 0100 00000000 0000 29 09 00"},
      {"numeric precision 40", "81 0100 00000000 0000 6C 11 28 00 00"},
      {"odd utf16", "81 0100 00000000 0000 E7 0A00 0904D00034 00 D1 0300 610062"},
      {"error body short", "AA 0400 01000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TdsTokenParser parser;
    parser.feed(hex(c.bytes));
    // Some cases yield a valid metadata token first, so the loop keeps reading until the bad part
    // throws.
    EXPECT_THROW(
        {
          while (parser.next()) {
          }
        },
        TdsClientError);
  }
}

TEST(TdsTokenParser, SeededByteFlipsNeverCrash) {
  auto original = type_fixture_response();
  // A fixed seed repeats the same corruptions on each run. The XOR value lies between 1 and 255,
  // so a flip does change its byte. A TdsClientError is an accepted outcome, while another
  // exception type would fail the test.
  std::mt19937 rng(25);
  for (int round = 0; round < 2000; ++round) {
    auto bytes = original;
    for (int flips = 0; flips < 3; ++flips)
      bytes[rng() % bytes.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    TdsTokenParser parser;
    try {
      parser.feed(bytes);
      while (parser.next()) {
      }
    } catch (const TdsClientError&) {
    }
  }
}

TEST(TdsTokenParser, ReadsServerMessagesAndEnvironmentChanges) {
  // ERROR 18456, state 1, class 14, "Login failed", server "s", no procedure, line 1.
  auto error =
      hex("AA 2800 18480000 01 0E 0C00 4C006F00670069006E0020006600610069006C0065006400 01 7300 00 01000000");
  auto packet_size = hex("E3 0900 04 03 350031003200 00");
  auto begin_tx = hex("E3 0B00 08 08 0102030405060708 00");
  // The routing value is 0D00 = 13 bytes: one protocol byte, the port 9A05 (0x059A = 1434), a
  // length of 4 characters and the 8 bytes of "host".
  auto routing = hex("E3 1200 14 0D00 00 9A05 0400 6800 6F00 7300 7400 0000");
  auto login_ack = hex("AD 0E00 01 74000004 02 7300 7600 01000000");
  auto tokens = parse_all(concat({error, packet_size, begin_tx, routing, login_ack}), 5);
  ASSERT_EQ(tokens.size(), 5u);
  const auto& m = std::get<TdsServerMessage>(tokens[0]);
  EXPECT_TRUE(m.is_error);
  EXPECT_EQ(m.number, 18456u);
  EXPECT_EQ(m.severity, 14);
  EXPECT_EQ(m.message, "Login failed");
  EXPECT_EQ(m.server, "s");
  EXPECT_EQ(std::get<TdsEnvChangeToken>(tokens[1]).new_text, "512");
  EXPECT_EQ(std::get<TdsEnvChangeToken>(tokens[2]).new_bytes, hex("0102030405060708"));
  EXPECT_EQ(std::get<TdsEnvChangeToken>(tokens[3]).routing_host, "host");
  EXPECT_EQ(std::get<TdsEnvChangeToken>(tokens[3]).routing_port, 1434);
  // The acknowledged version is read high byte first, unlike the login request, which sends the
  // same number as 04000074.
  EXPECT_EQ(std::get<TdsLoginAckToken>(tokens[4]).tds_version, 0x74000004u);
  EXPECT_EQ(std::get<TdsLoginAckToken>(tokens[4]).program, "sv");
}

TEST(TdsTokenParser, ReadsReturnValuesAndPassesOverOrderColinfoTabnameAndFeatureAck) {
  // The first four tokens are passed over but still count in the result, so the return status is
  // at index 4 and the output value at index 5. AE has no overall length and ends at its FF byte.
  auto bytes =
      hex("A9 0200 0100  A5 0300 010101  A4 0100 00  AE 01 02000000 0000 FF  79 05000000"
          "AC 0100 02 4000 6F00 01 00000000 0000 26 04 04 2A000000");
  auto tokens = parse_all(bytes, 1);
  ASSERT_EQ(tokens.size(), 6u);
  EXPECT_EQ(std::get<TdsReturnStatusToken>(tokens[4]).value, 5);
  const auto& output = std::get<TdsReturnValueToken>(tokens[5]);
  EXPECT_EQ(output.ordinal, 1);
  EXPECT_EQ(output.name, "@o");
  EXPECT_EQ(output.value, TdsValue::i32(42));
}
