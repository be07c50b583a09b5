/*
 * Feeds hand-written RESP bytes to RespParser and checks the values that come out, the input that
 * must wait for more bytes and the input that must throw RespProtocolError. Complete replies go
 * through parse_whole or parse_bytewise, which collect values until next() comes back empty and
 * then expect an idle parser; the refusal and limit cases drive a parser directly. Contents are
 * mostly compared as JSON text through shape(), which hides some differences of type, so the main
 * table checks the type as well. The last case reads the encoder's output back through the parser.
 */
#include "providers/database/redis/resp/resp_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "providers/database/redis/redis_reply_convert.h"
#include "providers/database/redis/resp/resp_encoder.h"

namespace quillmere {
namespace {

// The reply as compact JSON, so the cases compare shapes and contents in one text.
std::string shape(const RespValue& value) { return redis_reply_to_json(value).dump(); }

// A fragment left over in the parser fails the calling test through idle(), though the values read
// so far are still returned.
std::vector<RespValue> parse_whole(const std::string& bytes) {
  RespParser parser;
  parser.feed(bytes);
  std::vector<RespValue> out;
  while (auto value = parser.next()) out.push_back(std::move(*value));
  EXPECT_TRUE(parser.idle());
  return out;
}

// Draining after each byte puts the parser through every prefix of the input: an unfinished reply
// must come back empty, neither throwing nor yielding a value too soon.
std::vector<RespValue> parse_bytewise(const std::string& bytes) {
  RespParser parser;
  std::vector<RespValue> out;
  for (char c : bytes) {
    parser.feed(std::string_view(&c, 1));
    while (auto value = parser.next()) out.push_back(std::move(*value));
  }
  EXPECT_TRUE(parser.idle());
  return out;
}

// `depth` arrays, each holding the next, around one integer.
std::string nested_arrays(int depth) {
  std::string deep;
  for (int i = 0; i < depth; ++i) deep += "*1\r\n";
  return deep + ":1\r\n";
}

// The bytes are a C string, so a case in this form cannot hold a NUL byte.
struct FrameCase {
  const char* bytes;
  RespType type;
  const char* json;
};

TEST(RespParser, ReadsEveryTypeWholeAndByteByByte) {
  // The type column is needed because `$-1`, `*-1` and `_` share the JSON null, and simple, bulk
  // and verbatim strings all become plain text. A repeated map key keeps its last value (a:1, then
  // a:2, gives {"a":2}), integer keys turn into text, and an attribute comes out as one value
  // whose JSON is that of the reply after it.
  const FrameCase cases[] = {
      {"+OK\r\n", RespType::Simple, R"("OK")"},
      {"-ERR wrong\r\n", RespType::Error, R"("Error: ERR wrong")"},
      {":-42\r\n", RespType::Integer, "-42"},
      {"$5\r\nhe\r\no\r\n", RespType::Bulk, R"("he\r\no")"},
      {"$0\r\n\r\n", RespType::Bulk, R"("")"},
      {"$-1\r\n", RespType::Nil, "null"},
      {"*-1\r\n", RespType::Nil, "null"},
      {"*0\r\n", RespType::Array, "[]"},
      {"*2\r\n:1\r\n*1\r\n$1\r\na\r\n", RespType::Array, R"([1,["a"]])"},
      {"_\r\n", RespType::Nil, "null"},
      {",1.5\r\n", RespType::Double, "1.5"},
      {",inf\r\n", RespType::Double, R"("inf")"},
      {",-inf\r\n", RespType::Double, R"("-inf")"},
      {"#t\r\n", RespType::Boolean, "true"},
      {"(-12345678901234567890\r\n", RespType::BigNumber, R"("-12345678901234567890")"},
      {"=7\r\ntxt:abc\r\n", RespType::Verbatim, R"("abc")"},
      {"!3\r\nBAD\r\n", RespType::Error, R"("Error: BAD")"},
      {"%2\r\n+a\r\n:1\r\n+a\r\n:2\r\n", RespType::Map, R"({"a":2})"},
      {"%2\r\n:7\r\n+x\r\n:8\r\n+y\r\n", RespType::Map, R"({"7":"x","8":"y"})"},
      {"~2\r\n+x\r\n+y\r\n", RespType::Set, R"(["x","y"])"},
      {">3\r\n+message\r\n+ch\r\n+hi\r\n", RespType::Push, R"({"push_kind":"message","data":["ch","hi"]})"},
      {"|1\r\n+ttl\r\n:3\r\n:9\r\n", RespType::Attribute, "9"},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.bytes);
    for (const auto& values : {parse_whole(c.bytes), parse_bytewise(c.bytes)}) {
      // Stops here on a wrong count, since the next lines index the first value.
      ASSERT_EQ(values.size(), 1u);
      EXPECT_EQ(values[0].type, c.type);
      EXPECT_EQ(shape(values[0]), c.json);
    }
  }
}

TEST(RespParser, ReadsRepliesBackToBack) {
  const auto values = parse_bytewise("+A\r\n:2\r\n*1\r\n$1\r\nz\r\n");
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(shape(values[2]), R"(["z"])");
}

TEST(RespParser, KeepsDeepNestingWithinTheLimitAndRefusesDeeper) {
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += "*1\r\n";
  deep += ":1\r\n";
  const auto values = parse_whole(deep);
  ASSERT_EQ(values.size(), 1u);
  const RespValue* inner = &values[0];
  int depth = 0;
  while (inner->type == RespType::Array) {
    inner = &inner->elements[0];
    ++depth;
  }
  EXPECT_EQ(depth, 100);

  // The same 100 levels that pass by default must fail under a lower limit. The refusal is
  // expected from next(); an exception from feed() would escape the check.
  RespParser shallow(RespLimits{.max_depth = 10});
  shallow.feed(deep);
  EXPECT_THROW(shallow.next(), RespProtocolError);
}

TEST(RespParser, RefusesGarbageAndOverLimitClaims) {
  // Each entry breaks one rule: `$3` is followed by four bytes, so `d` stands where the line end
  // is due; `=3` has no room for a format prefix such as `txt:`; twenty nines exceed a 64-bit
  // integer, whose maximum has 19 digits; and 600000000 is over the bulk limit of 536870912 bytes.
  const char* garbage[] = {
      "?\r\n",          "\r\n",
      ":12a\r\n",       "$3\r\nabcd\r\n",
      "#x\r\n",         "_x\r\n",
      ",one\r\n",       "$-2\r\n",
      "*-5\r\n",        "(12x\r\n",
      "=3\r\nabc\r\n",  ":99999999999999999999\r\n",
      "$600000000\r\n", "*99999999999\r\n",
  };
  for (const char* bytes : garbage) {
    SCOPED_TRACE(bytes);
    RespParser parser;
    parser.feed(bytes);
    EXPECT_THROW(parser.next(), RespProtocolError);
  }
  // A claimed count reserves nothing: the parser waits for elements that never come.
  RespParser waiting;
  waiting.feed("*60000000\r\n");
  EXPECT_FALSE(waiting.next().has_value());
}

TEST(RespParser, NamesTheCauseOfEveryRefusal) {
  // In `$3\r\nabcXY` the bytes X and Y stand where CR and LF are due, so the refusal needs no
  // further input. The 63 in the unknown type message is the ASCII code of `?`.
  const std::pair<std::string, const char*> cases[] = {
      {nested_arrays(600), "reply too deep (more than 512 nested aggregates)"},
      {"$1000000000\r\n", "bulk length 1000000000 over the limit of 536870912 bytes"},
      {":12345678901234567890\r\n", "integer '12345678901234567890' out of the 64-bit range"},
      {"$3\r\nabcXY", "bulk string not followed by CRLF"},
      {"?x\r\n", "unknown type byte 63"},
      {"\r\n", "empty line where a type byte was due"},
  };
  for (const auto& [bytes, cause] : cases) {
    SCOPED_TRACE(cause);
    RespParser parser;
    parser.feed(bytes);
    // A plain EXPECT_THROW would not show the message. The cause is searched for as a part of
    // what(), so the parser may put other text around it.
    try {
      parser.next();
      ADD_FAILURE() << "no error";
    } catch (const RespProtocolError& error) {
      EXPECT_NE(std::string(error.what()).find(cause), std::string::npos) << error.what();
    }
  }
}

TEST(RespParser, BoundsTheValuesAndMemoryOfOneWholeReply) {
  // Nested aggregates count together: an array of two arrays of 3 is 9 values.
  const std::string nested = "*2\r\n*3\r\n:1\r\n:2\r\n:3\r\n*3\r\n:4\r\n:5\r\n:6\r\n";
  // The count is 1 outer array, 2 inner arrays and 6 integers, so a limit of 8 refuses the reply
  // and 9 lets it through.
  RespParser few(RespLimits{.max_elements = 8});
  few.feed(nested);
  EXPECT_THROW(few.next(), RespProtocolError);
  RespParser enough(RespLimits{.max_elements = 9});
  enough.feed(nested);
  EXPECT_TRUE(enough.next().has_value());

  // The cost counts each value's own size and its bytes, and starts afresh with each reply.
  const std::size_t one_reply = 3 * RespParser::cost_of(0) + 2 * 1000;
  const std::string thousand(1000, 'x');
  const std::string reply = "*2\r\n$1000\r\n" + thousand + "\r\n$1000\r\n" + thousand + "\r\n";
  // one_reply covers three values, the array and its two strings, plus 2000 bytes of text; a limit
  // one byte lower must refuse the reply.
  RespParser costly(RespLimits{.max_reply_bytes = one_reply - 1});
  costly.feed(reply);
  EXPECT_THROW(costly.next(), RespProtocolError);
  RespParser exact(RespLimits{.max_reply_bytes = one_reply});
  // The limit has room for exactly one reply, so a cost carried over from the first round would
  // make the second throw.
  for (int i = 0; i < 3; ++i) {
    exact.feed(reply);
    EXPECT_TRUE(exact.next().has_value());
  }
}

TEST(RespParser, ResumesTheLineEndSearchWhereItStopped) {
  // A line end split across pieces, and a long line arriving a byte at a time after its start.
  RespParser parser;
  parser.feed("+abc\r");
  EXPECT_FALSE(parser.next().has_value());
  // The LF completes the line whose CR came in the piece before, and the `+` already opens the
  // next reply.
  parser.feed("\n+");
  const auto first = parser.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->text, "abc");
  // Searching from the start of the line at each of the 200000 bytes would look at about 20
  // billion bytes in total, which is why the search position has to be kept between calls.
  const std::string long_line(200000, 'y');
  for (char c : long_line) {
    parser.feed(std::string_view(&c, 1));
    ASSERT_FALSE(parser.next().has_value());
  }
  parser.feed("\r\n");
  const auto second = parser.next();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->text, long_line);
  EXPECT_TRUE(parser.idle());
}

TEST(RespEncoder, SendsEachWordAsOneBinarySafeArgument) {
  std::string out;
  // The explicit length of 5 keeps the NUL and the `b` after it; built from a plain literal, the
  // string would end at the NUL. The same holds for the 37 bytes expected below.
  resp_encode_command(out, {"SET", "k", std::string("a\r\n\0b", 5), ""});
  EXPECT_EQ(out, std::string("*4\r\n$3\r\nSET\r\n$1\r\nk\r\n$5\r\na\r\n\0b\r\n$0\r\n\r\n", 37));
  RespParser parser;
  parser.feed(out);
  const auto value = parser.next();
  ASSERT_TRUE(value);
  EXPECT_EQ(value->elements[2].text, std::string("a\r\n\0b", 5));
}

}  // namespace
}  // namespace quillmere
