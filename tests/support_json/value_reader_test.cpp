/*
 * Checks the conversion of parsed JSON values into C++ types, both the results and the exact
 * wording of refusals. The refusal tables pair a JSON text with a reader fixed to one target type
 * and the message it must give. Since the values are parsed beforehand, the messages carry no line
 * or column; a separate test checks that the exception points at the offending node instead. The
 * enums declared first have different numbers of names because the wording of an unknown name
 * depends on that number.
 */
#include "support/json/value_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

namespace quillmere {
namespace {

// Three names give the "expected one of" wording with a comma-separated list; two names are joined
// by "or", and a single name stands alone.
enum class Colour { Red, Green, Blue };
enum class Single { Only };
enum class Pair { Left, Right };

}  // namespace

// A specialisation has to be declared in the namespace of its template or one enclosing it, so the
// unnamed namespace is closed here and opened again afterwards. It must also come before the first
// read of the enum.
template <>
struct JsonEnumNames<Colour> {
  static constexpr std::string_view names[] = {"red", "green", "blue"};
};
template <>
struct JsonEnumNames<Single> {
  static constexpr std::string_view names[] = {"only"};
};
template <>
struct JsonEnumNames<Pair> {
  static constexpr std::string_view names[] = {"left", "right"};
};

namespace {

// With T fixed, read_error<T> is a plain function from a value to a string, which is what the read
// member of a case holds. The message is returned as a string, so nothing refers to the value
// after the call.
template <typename T>
std::string read_error(const Json& value) {
  try {
    (void)read_json<T>(value);
  } catch (const JsonReadError& e) {
    return e.what();
  }
  return "(no error)";
}

// Each case needs its own target type, and std::function hides that type so that all cases fit in
// one table.
struct Case {
  const char* json;
  std::function<std::string(const Json&)> read;
  const char* message;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.json << " -> " << c.message; }

class RefusedValues : public testing::TestWithParam<Case> {};

TEST_P(RefusedValues, GiveTheReaderText) {
  const Case& c = GetParam();
  // Parsing happens outside read_error, so a syntax mistake in a case is not mistaken for a
  // refusal by the reader.
  EXPECT_EQ(c.read(Json::parse(c.json)), c.message) << c.json;
}

INSTANTIATE_TEST_SUITE_P(
    Primitives, RefusedValues,
    testing::Values(
        Case{"5", read_error<std::string>, "invalid type: integer `5`, expected a string"},
        Case{"-5", read_error<std::string>, "invalid type: integer `-5`, expected a string"},
        Case{"null", read_error<bool>, "invalid type: null, expected a boolean"},
        Case{"\"true\"", read_error<bool>, "invalid type: string \"true\", expected a boolean"},
        Case{"70000", read_error<std::uint16_t>, "invalid value: integer `70000`, expected u16"},
        Case{"-1", read_error<std::uint16_t>, "invalid value: integer `-1`, expected u16"},
        Case{"5.5", read_error<std::uint16_t>, "invalid type: floating point `5.5`, expected u16"},
        Case{"5.0", read_error<std::uint16_t>, "invalid type: floating point `5.0`, expected u16"},
        Case{"1e100", read_error<std::uint32_t>, "invalid type: floating point `1e100`, expected u32"},
        Case{"1.5e-7", read_error<std::uint32_t>, "invalid type: floating point `1.5e-7`, expected u32"},
        Case{"0.001", read_error<std::uint32_t>, "invalid type: floating point `0.001`, expected u32"},
        Case{"123456789012.5", read_error<std::int32_t>,
             "invalid type: floating point `123456789012.5`, expected i32"},
        Case{"1e16", read_error<std::int32_t>, "invalid type: floating point `1e16`, expected i32"},
        Case{"1e15", read_error<std::int32_t>,
             "invalid type: floating point `1000000000000000.0`, expected i32"},
        Case{"\"80\"", read_error<std::uint16_t>, "invalid type: string \"80\", expected u16"},
        Case{"256", read_error<std::uint8_t>, "invalid value: integer `256`, expected u8"},
        Case{"4294967296", read_error<std::uint32_t>, "invalid value: integer `4294967296`, expected u32"},
        Case{"-1", read_error<std::uint64_t>, "invalid value: integer `-1`, expected u64"},
        Case{"2147483648", read_error<std::int32_t>, "invalid value: integer `2147483648`, expected i32"},
        Case{"-2147483649", read_error<std::int32_t>, "invalid value: integer `-2147483649`, expected i32"},
        Case{"9223372036854775808", read_error<std::int64_t>,
             "invalid value: integer `9223372036854775808`, expected i64"},
        Case{"true", read_error<double>, "invalid type: boolean `true`, expected f64"},
        Case{"{}", read_error<std::string>, "invalid type: map, expected a string"},
        Case{"[]", read_error<std::uint16_t>, "invalid type: sequence, expected u16"},
        Case{"\"a\\\"b\\\\c\\n\\t\\u0001\\u200b\"", read_error<bool>,
             "invalid type: string \"a\\\"b\\\\c\\n\\t\\u{1}\\u{200b}\", expected a boolean"},
        Case{"\"h\u00e9\"", read_error<bool>, "invalid type: string \"h\u00e9\", expected a boolean"},
        Case{"{}", read_error<std::vector<std::string>>, "invalid type: map, expected a sequence"},
        Case{"[1]", read_error<std::vector<std::string>>, "invalid type: integer `1`, expected a string"},
        Case{"[]", read_error<std::map<std::string, bool>>, "invalid type: sequence, expected a map"},
        Case{"{\"a\":1}", read_error<std::map<std::string, bool>>,
             "invalid type: integer `1`, expected a boolean"},
        Case{"null", read_error<std::vector<bool>>, "invalid type: null, expected a sequence"}));

// An enum is accepted as a name or as an object with exactly one member, whose value must be null.
// So {} and two members fail on their length, and {"red":5} fails on the 5 although red is a known
// name. Names are compared with their case, which is why Red is refused.
INSTANTIATE_TEST_SUITE_P(
    Enumerations, RefusedValues,
    testing::Values(
        Case{"\"Red\"", read_error<Colour>, "unknown variant `Red`, expected one of `red`, `green`, `blue`"},
        Case{"\"x\"", read_error<Single>, "unknown variant `x`, expected `only`"},
        Case{"\"x\"", read_error<Pair>, "unknown variant `x`, expected `left` or `right`"},
        Case{"{\"x\":null}", read_error<Pair>, "unknown variant `x`, expected `left` or `right`"},
        Case{"{}", read_error<Colour>, "invalid length 0, expected map with a single key"},
        Case{"{\"red\":null,\"blue\":null}", read_error<Colour>,
             "invalid length 2, expected map with a single key"},
        Case{"5", read_error<Colour>, "invalid type: integer `5`, expected string or map"},
        Case{"null", read_error<Colour>, "invalid type: null, expected string or map"},
        Case{"[\"red\"]", read_error<Colour>, "invalid type: sequence, expected string or map"},
        Case{"{\"red\":5}", read_error<Colour>, "invalid type: integer `5`, expected unit variant"},
        Case{"{\"red\":{}}", read_error<Colour>, "invalid type: map, expected unit variant"}));

TEST(ValueReader, ReadsValuesOfEveryKind) {
  EXPECT_EQ(read_json<std::string>(Json::parse("\"h\u00e9\"")), "h\u00e9");
  EXPECT_TRUE(read_json<bool>(Json::parse("true")));
  EXPECT_EQ(read_json<std::uint16_t>(Json::parse("65535")), 65535);
  EXPECT_EQ(read_json<std::uint64_t>(Json::parse("18446744073709551615")), 18446744073709551615u);
  // The minus sign is applied to the literal 2147483648, which does not fit a 32-bit int, hence
  // the LL suffix.
  EXPECT_EQ(read_json<std::int32_t>(Json::parse("-2147483648")), -2147483648LL);
  // The parser stores a non-negative integer as unsigned, whereas Json(5) stores a signed one. The
  // reader must take both, for signed and unsigned targets alike.
  EXPECT_EQ(read_json<std::int64_t>(Json(5)), 5);  // a signed value built in code
  EXPECT_EQ(read_json<std::uint32_t>(Json(7)), 7u);
  EXPECT_DOUBLE_EQ(read_json<double>(Json::parse("3")), 3.0);
  EXPECT_DOUBLE_EQ(read_json<double>(Json::parse("-2.5")), -2.5);
  // Reading a value as Json gives it back unchanged, with b still ahead of a; sorted members would
  // fail this comparison.
  EXPECT_EQ(read_json<Json>(Json::parse("{\"b\":1,\"a\":[null]}")).dump(), "{\"b\":1,\"a\":[null]}");
  // Null stands for an empty optional here, although the same null is refused for a plain type
  // such as bool.
  EXPECT_EQ(read_json<std::optional<std::uint16_t>>(Json::parse("null")), std::nullopt);
  EXPECT_EQ(read_json<std::optional<std::uint16_t>>(Json::parse("80")), 80);
  EXPECT_EQ(read_json<std::vector<std::string>>(Json::parse("[\"a\",\"b\"]")),
            (std::vector<std::string>{"a", "b"}));
  // The extra parentheses keep the comma inside the template arguments from splitting the macro's
  // argument.
  EXPECT_EQ((read_json<std::map<std::string, bool>>(Json::parse("{\"x\":true}"))),
            (std::map<std::string, bool>{{"x", true}}));
}

TEST(ValueReader, ReadsEnumerationsAsNameOrSingleMemberObject) {
  EXPECT_EQ(read_json<Colour>(Json::parse("\"blue\"")), Colour::Blue);
  EXPECT_EQ(read_json<Colour>(Json::parse("{\"green\":null}")), Colour::Green);
  EXPECT_EQ(json_enum_name(Colour::Green), "green");
  EXPECT_EQ(json_enum_from_name<Colour>("red"), Colour::Red);
  // The direct lookup by name is as strict about case as the reader, and it throws the same
  // exception type.
  EXPECT_THROW(json_enum_from_name<Colour>("RED"), JsonReadError);
}

// The first element fits a u8 and the second is a string, so the error must name the element and
// not the whole array.
TEST(ValueReader, ErrorsPointAtTheOffendingNode) {
  const Json value = Json::parse("[1,\"x\"]");
  try {
    (void)read_json<std::vector<std::uint8_t>>(value);
    // Reaching this line means that nothing was thrown; without it the test would pass with no
    // check made.
    FAIL();
  } catch (const JsonReadError& e) {
    // The exception holds a pointer into the value being read and not a copy, so the value must
    // still be alive when the node is examined. That is why it is a named constant and not a
    // temporary.
    EXPECT_EQ(e.node(), &value[1]);
  }
}

}  // namespace
}  // namespace quillmere
