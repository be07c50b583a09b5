/*
 * Builds BSON documents and wire messages byte by byte and checks what the reply checker says of
 * them. The builders nest: values go into elements, elements into a document, a document into a
 * body section, and sections into a message. Some take a delta that puts the stated length off
 * while the bytes stay as they are, which is how several faulty inputs are made. The tests compare
 * the fault text, the size reported for the longest value, and the bound on nesting depth.
 */
#include "providers/database/mongodb/provider/mongo_wire_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quillmere::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the low byte first, as BSON and the wire protocol want it: 2013 becomes DD 07 00 00.
// Going through unsigned keeps the shift well defined for negative values.
void put32(Bytes& out, std::int32_t value) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * i)));
}

// A document of `body` (its elements) with its stated length `delta` bytes off.
Bytes document(const Bytes& body, int delta = 0) {
  Bytes out;
  // The length counts its own four bytes and the closing zero, hence 5 more than the body; an
  // empty document states 5.
  put32(out, static_cast<std::int32_t>(body.size() + 5) + delta);
  out.insert(out.end(), body.begin(), body.end());
  out.push_back(0);
  return out;
}

// One element: its type, its name and its value bytes.
Bytes element(std::uint8_t type, const std::string& name, const Bytes& value) {
  // The braces make a vector of one byte, the type; parentheses would make one of that many zeros.
  Bytes out{type};
  out.insert(out.end(), name.begin(), name.end());
  out.push_back(0);
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

Bytes string_value(const std::string& text, int delta = 0) {
  Bytes out;
  // The stated length counts the text and its NUL but not itself: "abc" states 4.
  put32(out, static_cast<std::int32_t>(text.size() + 1) + delta);
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// An OP_MSG reply with the given flags and section bytes.
Bytes op_msg(const Bytes& sections, std::uint32_t flags = 0, int length_delta = 0) {
  Bytes out;
  // 16 bytes of header and 4 of flags come before the sections. The header is this length, a
  // request id, the id answered and the opcode, 2013 for OP_MSG.
  put32(out, static_cast<std::int32_t>(16 + 4 + sections.size()) + length_delta);
  put32(out, 7);
  put32(out, 1);
  put32(out, 2013);
  put32(out, static_cast<std::int32_t>(flags));
  out.insert(out.end(), sections.begin(), sections.end());
  return out;
}

// Kind byte 0 marks a section that holds a single document.
Bytes body_section(const Bytes& doc) { return concat({Bytes{0}, doc}); }

const Bytes kOk = document(element(0x10, "ok", {1, 0, 0, 0}));

TEST(MongoWireCheck, ReplyFaultsAreNamedAndCleanRepliesPass) {
  const Bytes nested_ok = document(element(0x03, "d", kOk));
  const Bytes scope = document({});
  Bytes code_with_scope_value;
  // The total counts itself, the string and the scope: 4 + 8 + 5 = 17.
  put32(code_with_scope_value, static_cast<std::int32_t>(4 + string_value("f()").size() + scope.size()));
  code_with_scope_value = concat({code_with_scope_value, string_value("f()"), scope});
  Bytes sequence;
  const Bytes sequence_docs = concat({kOk, kOk});
  // The size counts itself, the name "documents" with its NUL (10 bytes) and the two documents,
  // but not the kind byte in front.
  put32(sequence, static_cast<std::int32_t>(4 + 10 + sequence_docs.size()));
  sequence =
      concat({Bytes{1}, sequence, Bytes{'d', 'o', 'c', 'u', 'm', 'e', 'n', 't', 's', 0}, sequence_docs});
  // OP_REPLY: flags, cursor id (8 bytes), starting from, the count, then the documents.
  Bytes legacy;
  // After the 16 bytes of header come 20 of reply fields. The loop below writes the rest of the
  // header (7, 1 and opcode 1), then flags, both halves of the cursor id, the start and a count of
  // 1.
  put32(legacy, static_cast<std::int32_t>(16 + 20 + kOk.size()));
  for (std::int32_t part : {7, 1, 1, 0, 0, 0, 0, 1}) put32(legacy, part);
  legacy = concat({legacy, kOk});
  Bytes miscounted = legacy;
  // Offset 32 is the low byte of the count: 16 of header, 4 of flags, 8 of cursor id and 4 of
  // start come before it. The message length still fits, so the count alone is wrong.
  miscounted[32] = 2;

  struct Case {
    const char* what;
    Bytes message;
    const char* fault;  // empty: clean
  };
  // The clean cases come first, then one fault in each. In the checksum case flag bit 0 announces
  // four bytes after the sections; without it they would have to be a section themselves.
  const Case cases[] = {
      {"plain body", op_msg(body_section(kOk)), ""},
      {"nested document", op_msg(body_section(nested_ok)), ""},
      {"code with scope", op_msg(body_section(document(element(0x0F, "c", code_with_scope_value)))), ""},
      {"document sequence", op_msg(concat({body_section(kOk), sequence})), ""},
      {"checksum", op_msg(concat({body_section(kOk), Bytes{1, 2, 3, 4}}), 1), ""},
      {"legacy reply", legacy, ""},
      {"body longer than the message", op_msg(body_section(document(element(0x10, "ok", {1, 0, 0, 0}), 1000))),
       "its body: the document claims"},
      {"nested longer than its parent", op_msg(body_section(document(element(0x03, "d", document({}, 50))))),
       "its body: the document of field 'd' claims"},
      {"unknown type", op_msg(body_section(document(element(0x42, "weird", {})))),
       "its body: field 'weird' has the unknown BSON type 0x42"},
      {"string past its document", op_msg(body_section(document(element(0x02, "s", string_value("abc", 40))))),
       "the string of field 's' claims"},
      {"string without its NUL", op_msg(body_section(document(element(0x02, "s", Bytes{3, 0, 0, 0, 'a', 'b', 'c'})))),
       "the string of field 's' claims 3 bytes"},
      {"legacy reply miscounted", miscounted, "the legacy reply announces 2 documents and holds 1"},
      {"code with scope that does not add up",
       op_msg(body_section(document(element(0x0F, "c", [&] {
         Bytes value = code_with_scope_value;
         // The total grows from 17 to 20 and three bytes are added to match, so the value fits its
         // document and only the sum of its parts is wrong.
         value[0] += 3;
         value.insert(value.end(), {0, 0, 0});
         return value;
       }())))),
       "the code with scope of field 'c' has parts that do not add up"},
      {"boolean of 2", op_msg(body_section(document(element(0x08, "b", {2})))),
       "the boolean of field 'b' is neither 0 nor 1"},
      {"two bodies", op_msg(concat({body_section(kOk), body_section(kOk)})), "the message has two body sections"},
      {"no body", op_msg(sequence), "the message has no body section"},
      {"unknown section kind", op_msg(concat({body_section(kOk), Bytes{9}})),
       "the message has a section of unknown kind 9"},
      {"stated length not the bytes", op_msg(body_section(kOk), 0, 4), "the message length does not match its bytes"},
      {"compressed", [&] {
         Bytes m = op_msg(body_section(kOk));
         // Bytes 12 to 15 of the header hold the opcode, low byte first; the upper two are already
         // zero.
         m[12] = 0xDC;  // 2012
         m[13] = 0x07;
         return m;
       }(),
       "the reply is compressed, which was never offered"},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> fault = mongo_reply_fault(c.message);
    if (std::string(c.fault).empty()) {
      EXPECT_FALSE(fault.has_value()) << c.what << ": " << fault.value_or("");
    } else {
      // An assertion that ends the test, because the next line reads the optional. Only a part of
      // the fault text has to match.
      ASSERT_TRUE(fault.has_value()) << c.what;
      EXPECT_NE(fault->find(c.fault), std::string::npos) << c.what << ": " << *fault;
    }
  }
}

// A clean reply names the bytes of its longest string, code or binary value, wherever it sits:
// nested, in a document sequence, or among shorter ones.
TEST(MongoWireCheck, ACleanReplyNamesItsLongestValue) {
  // A binary value states its data length, 9, without counting the length field or the subtype
  // byte after it.
  const Bytes binary = concat({[] {
                                 Bytes length;
                                 put32(length, 9);
                                 return length;
                               }(),
                               Bytes{0}, Bytes(9, 'b')});
  const Bytes nested_string =
      document(element(0x03, "d", document(element(0x02, "s", string_value("abcdef")))));
  Bytes sequence;
  put32(sequence, static_cast<std::int32_t>(4 + 2 + nested_string.size()));
  sequence = concat({Bytes{1}, sequence, Bytes{'d', 0}, nested_string});
  // Sizes are those of the data alone, without length fields or the closing NUL, so "abcdef" gives
  // 6.
  const struct {
    const char* what;
    Bytes message;
    std::size_t largest;
  } cases[] = {
      {"no value of bytes", op_msg(body_section(kOk)), 0},
      {"a nested string in a sequence", op_msg(concat({body_section(kOk), sequence})), 6},
      {"a binary beside a shorter string",
       op_msg(body_section(
           document(concat({element(0x02, "s", string_value("abc")), element(0x05, "b", binary)})))),
       9},
      {"code", op_msg(body_section(document(element(0x0D, "c", string_value("f()"))))), 3},
  };
  for (const auto& c : cases) {
    // No case expects 99, so the case of 0 also proves that the checker writes the result.
    std::size_t largest = 99;
    EXPECT_FALSE(mongo_reply_fault(c.message, &largest).has_value()) << c.what;
    EXPECT_EQ(largest, c.largest) << c.what;
  }
}

// Nesting is walked without recursion and bounded: a document of kMongoMaxReplyDepth levels is
// checked to its bottom (a length off there is found), one level more and a million levels are
// refused for their depth.
TEST(MongoWireCheck, NestingIsCheckedWithoutRecursionToItsBound) {
  // Written front to back: each level is a document whose one element (type 3, an empty name)
  // holds the level below; the bottom is an empty document, its length `bottom_delta` off.
  const auto nested = [&](std::size_t levels, int bottom_delta) {
    // Every level but the bottom wraps another and costs 7 bytes: length, type, empty name and
    // closing zero. Three levels state 19, 12 and 5.
    const auto depth = static_cast<int>(levels) - 1;
    Bytes out;
    out.reserve(static_cast<std::size_t>(depth) * 7 + 5);
    for (int level = depth; level >= 1; --level) {
      put32(out, 5 + 7 * level);
      out.push_back(0x03);
      out.push_back(0);
    }
    put32(out, 5 + bottom_delta);
    out.push_back(0);
    // All the wrappers end at the same place, so their closing zeros follow the bottom's in one
    // run.
    out.insert(out.end(), static_cast<std::size_t>(depth), 0);
    return out;
  };
  EXPECT_FALSE(bson_document_fault(nested(kMongoMaxReplyDepth, 0)).has_value());
  // The bottom document states 7 bytes but has 5; a check that stopped a level early would miss
  // it.
  EXPECT_TRUE(bson_document_fault(nested(kMongoMaxReplyDepth, 2)).has_value());
  const std::string deep = "the document of field '' nests deeper than 200 levels, more than can be shown";
  EXPECT_EQ(bson_document_fault(nested(kMongoMaxReplyDepth + 1, 0)), deep);
  EXPECT_EQ(bson_document_fault(nested(1000000, 0)), deep);
}

}  // namespace
}  // namespace quillmere::testing
