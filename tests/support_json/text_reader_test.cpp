/*
 * Checks the path from JSON text to values and records, largely by comparing whole error messages.
 * Small helpers turn a thrown JsonReadError into its text, so that the parameterised tables can
 * pair an input with its exact message. One table covers faults in the syntax, the other texts
 * that cannot be read as a Sample. Plain tests cover exact values, the nesting limit, the forms a
 * record may take and the mode in which a later key wins.
 */
#include "support/json/text_reader.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support_json/sample_record.h"

namespace quillmere {
namespace {

using test::Sample;

// Returns a marker when nothing is thrown, so that text accepted by mistake shows up as a mismatch
// with the expected message instead of passing unnoticed.
std::string parse_error(std::string_view text) {
  try {
    (void)parse_json_text(text);
  } catch (const JsonReadError& e) {
    return e.what();
  }
  return "(no error)";
}

// Reads into a record, so syntax errors and errors about the content both arrive here as the same
// exception type with a position in the text.
std::string sample_error(std::string_view text) {
  try {
    (void)read_json_text<Sample>(text);
  } catch (const JsonReadError& e) {
    return e.what();
  }
  return "(no error)";
}

// The text is a std::string because some cases are built at run time, such as the run of 128
// brackets.
struct Case {
  std::string text;
  const char* message;
};

// GoogleTest finds this by argument-dependent lookup and uses it to describe a failing parameter,
// which would otherwise be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.text << " -> " << c.message; }

class MalformedText : public testing::TestWithParam<Case> {};

TEST_P(MalformedText, GivesTheParserTextAndPosition) {
  EXPECT_EQ(parse_error(GetParam().text), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Syntax, MalformedText,
    testing::Values(
        Case{"", "EOF while parsing a value at line 1 column 0"},
        Case{"   ", "EOF while parsing a value at line 1 column 3"},
        Case{"x", "expected value at line 1 column 1"},
        Case{"{} x", "trailing characters at line 1 column 4"},
        Case{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        Case{"{1:2}", "key must be a string at line 1 column 2"},
        Case{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        Case{"{\"a\":1,}", "trailing comma at line 1 column 8"},
        Case{"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        Case{"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        Case{"[1,]", "trailing comma at line 1 column 4"},
        Case{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        Case{"[1", "EOF while parsing a list at line 1 column 2"},
        Case{"[1,", "EOF while parsing a value at line 1 column 3"},
        Case{"\"abc", "EOF while parsing a string at line 1 column 4"},
        Case{"\"a\\x\"", "invalid escape at line 1 column 4"},
        Case{"\"\\u12G4\"", "invalid escape at line 1 column 7"},
        Case{"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        Case{"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        Case{"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        Case{"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        Case{std::string("\"a\x01\""),
             "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        Case{"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        Case{"nul", "EOF while parsing a value at line 1 column 3"},
        Case{"nulx", "expected ident at line 1 column 4"}, Case{"01", "invalid number at line 1 column 2"},
        Case{"-", "EOF while parsing a value at line 1 column 1"},
        Case{"-a", "invalid number at line 1 column 2"},
        Case{"1.", "EOF while parsing a value at line 1 column 2"},
        Case{"1.a", "invalid number at line 1 column 3"},
        Case{"1e", "EOF while parsing a value at line 1 column 2"},
        Case{"1e+x", "invalid number at line 1 column 4"},
        Case{"1e400", "number out of range at line 1 column 5"},
        Case{"-1e400", "number out of range at line 1 column 6"},
        Case{"1e99999999999", "number out of range at line 1 column 12"},
        Case{"{\n  \"a\": x\n}", "expected value at line 2 column 8"},
        Case{"{\"\u00e9\":x}", "expected value at line 1 column 7"},
        Case{"{\"a\":1,\"a\":2}", "duplicate field `a` at line 1 column 10"},
        Case{std::string(128, '[') + std::string(128, ']'),
             "recursion limit exceeded at line 1 column 128"}));

// Integers keep their exact value up to 18446744073709551615, the largest 64-bit unsigned number;
// one more becomes a double. A number too small for a double, 1e-400, turns into 0.0, whereas
// 1e400 in the table above is refused. -0 becomes a double because an integer cannot hold the
// sign.
TEST(TextReader, ParsesValuesExactly) {
  const Json v = parse_json_text(
      " {\"s\":\"\\u00e9\\ud83d\\ude00\\n\\/\",\"u\":18446744073709551615,\"i\":-9223372036854775808,"
      "\"f\":2.5e-3,\"big\":18446744073709551616,\"tiny\":1e-400,\"z\":-0,\"l\":[true,false,null],\"o\":{}}"
      " ");
  EXPECT_EQ(v.dump(),
            "{\"s\":\"\u00e9\U0001F600\\n/\",\"u\":18446744073709551615,\"i\":-9223372036854775808,"
            "\"f\":0.0025,\"big\":1.8446744073709552e+19,\"tiny\":0.0,\"z\":-0.0,\"l\":[true,false,null],"
            "\"o\":{}}");
  // The dump prints signed and unsigned integers alike, so the stored kind has to be checked
  // separately.
  EXPECT_TRUE(v["u"].is_number_unsigned());
  EXPECT_TRUE(v["i"].is_number_integer());
  EXPECT_TRUE(v["z"].is_number_float());
}

TEST(TextReader, AcceptsNestingBelowTheLimit) {
  EXPECT_NO_THROW(parse_json_text(std::string(127, '[') + std::string(127, ']')));
  // The object counts as one level, so 126 arrays inside it reach the same depth of 127 as the
  // line above. The member x is unknown to Sample, yet its value must still be parsed.
  const std::string deep = "{\"mode\":\"on\",\"x\":" + std::string(126, '[') + std::string(126, ']') + "}";
  EXPECT_NO_THROW(read_json_text<Sample>(deep));
}

TEST(TextReader, ReadsRecordsLikeTheValueReader) {
  // Covers the object form of an enum, {"on":null}, and an unknown member x whose nested value is
  // passed over without an error.
  const Sample s = read_json_text<Sample>(
      "{\"mode\":{\"on\":null},\"port\":5432,\"x\":{\"y\":[1,{}]},\"hasSecret\":false}");
  EXPECT_EQ(s.mode, test::Mode::On);
  EXPECT_EQ(s.port, 5432);
  EXPECT_FALSE(s.has_secret);
  // A record may also be an array read by position. Five elements cover mode and the four optional
  // fields; the two defaulted flags at the end may be left out.
  EXPECT_EQ(read_json_text<Sample>("[\"off\",null,null,null,null]").mode, test::Mode::Off);
}

class RefusedRecordText : public testing::TestWithParam<Case> {};

TEST_P(RefusedRecordText, GivesTheReaderTextAtTheNode) {
  EXPECT_EQ(sample_error(GetParam().text), GetParam().message);
}

// A refused scalar is reported at its last byte, so 70000 in columns 21 to 25 gives column 25. A
// value of the wrong container type is reported just before its opening bracket: the {} given for
// port starts at column 21 and gives 20. A missing field is reported at the closing brace of the
// record that lacks it, which for host is the inner brace at column 34. A number given for mode
// yields "expected value" here, while the value reader names the type it found.
INSTANTIATE_TEST_SUITE_P(
    Semantics, RefusedRecordText,
    testing::Values(
        Case{R"({"mode":"on","port":70000})",
             "invalid value: integer `70000`, expected u16 at line 1 column 25"},
        Case{R"({"mode":"on","port":-0})",
             "invalid type: floating point `-0.0`, expected u16 at line 1 column 22"},
        Case{R"({"mode":"on","port":{}})", "invalid type: map, expected u16 at line 1 column 20"},
        Case{R"({"mode":"on","label":[1]})", "invalid type: sequence, expected a string at line 1 column 21"},
        Case{R"({"label":"x"})", "missing field `mode` at line 1 column 13"},
        Case{R"({"mode":"on","mode":"off"})", "duplicate field `mode` at line 1 column 19"},
        Case{R"({"mode":"on","x":1,"x":2})", "duplicate field `x` at line 1 column 22"},
        Case{R"({"mode":"On"})", "unknown variant `On`, expected `off` or `on` at line 1 column 12"},
        Case{R"({"mode":{"On":null}})", "unknown variant `On`, expected `off` or `on` at line 1 column 13"},
        Case{R"({"mode":5})", "expected value at line 1 column 9"},
        Case{R"({"mode":null})", "expected value at line 1 column 9"},
        Case{R"({"mode":{}})", "expected value at line 1 column 10"},
        Case{R"({"mode":{"on":null,"off":null}})", "expected value at line 1 column 18"},
        Case{R"({"mode":{"on":5}})", "invalid type: integer `5`, expected unit variant at line 1 column 15"},
        Case{R"(["on"])", "invalid length 1, expected struct Sample with 7 elements at line 1 column 6"},
        Case{R"(["on",null,null,null,null,false,false,3])",
             "invalid length 8, expected fewer elements in array at line 1 column 40"},
        Case{R"({"mode":"on","endpoint":{"port":1}})", "missing field `host` at line 1 column 34"},
        Case{R"("on")", "invalid type: string \"on\", expected struct Sample at line 1 column 4"},
        Case{"{\n \"mode\": \"on\",\n \"port\": -1\n}",
             "invalid value: integer `-1`, expected u16 at line 3 column 11"},
        Case{R"({"mode":"on","port":1)", "EOF while parsing an object at line 1 column 21"}));

// Repeated keys are accepted only inside the elements of the one named root member, at any depth
// there, and the later value takes the earlier one's place; everywhere else they stay refused.
TEST(TextReader, LaterKeyWinsOnlyInsideTheNamedRootArray) {
  struct Case {
    const char* text;
    const char* expected;  // the compact value, or the parser's error
  };
  // In the first case a keeps its place ahead of b although its value 3 comes last. The others
  // show the limits: repeating list itself at the root, a list that is an object, a list below
  // another member and a list under a root array are all still refused.
  const Case cases[] = {
      {R"({"list":[{"a":1,"b":2,"a":3},{"c":{"d":1,"d":[{"e":1,"e":2}]}}]})",
       R"({"list":[{"a":3,"b":2},{"c":{"d":[{"e":2}]}}]})"},
      {R"({"list":[{"a":1}],"list":[]})", "duplicate field `list` at line 1 column 24"},
      {R"({"other":[{"a":1,"a":2}]})", "duplicate field `a` at line 1 column 20"},
      {R"({"list":{"a":1,"a":2}})", "duplicate field `a` at line 1 column 18"},
      {R"({"x":{"list":[{"a":1,"a":2}]}})", "duplicate field `a` at line 1 column 24"},
      {R"([{"list":[{"a":1,"a":2}]}])", "duplicate field `a` at line 1 column 20"},
      {R"({"list":[{"a":1,"a":2}]} x)", "trailing characters at line 1 column 26"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Holds either the compact value or the error text, so one comparison serves both kinds of
    // case and a wrong outcome is shown in full.
    std::string got;
    try {
      got = parse_json_text_later_key_wins_in(c.text, "list").dump();
    } catch (const JsonReadError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.expected);
  }
}

}  // namespace
}  // namespace quillmere
