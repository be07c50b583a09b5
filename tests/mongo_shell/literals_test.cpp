/*
 * Checks how single shell literals become BSON values, and which ones are turned down. Most tests
 * place a literal as field v of an insertOne document, run the whole path from text to command
 * document, and compare the canonical Extended JSON or the error message. Errors come in two
 * kinds: exact messages about a constructor or identifier, and messages that begin with "Invalid
 * BSON/EJSON document: " for values which pass the first stage but have no valid BSON form. One
 * test calls the number formatting directly.
 */
#include "providers/database/mongodb/command/literals.h"

#include <gtest/gtest.h>

#include "mongo_shell_test_util.h"

namespace quillmere {
namespace {

using testing::command_json;
using testing::parse_error;

// The canonical Extended JSON of one value written as the field v of an inserted document.
Json value_json(std::string_view literal) {
  // The insert command holds its documents in an array, so the value is found at documents[0].v.
  // The return type is a value, so the result is copied out before the temporary command is
  // destroyed.
  return command_json("db.c.insertOne({v: " + std::string(literal) + "})")["documents"][0]["v"];
}

// A number argument is read as a number first, so NumberDecimal(1.50) loses its trailing zero and
// gives 1.5, while the string '1.50' keeps it. Binary subtypes are written as a decimal number but
// appear in hexadecimal: BinData(128, ...) shows subType "80".
TEST(MongoShellLiterals, ConstructorsAndIdentifiers) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"ObjectId('507f1f77bcf86cd799439011')", R"({"$oid": "507f1f77bcf86cd799439011"})"},
      {"new Date('2024-01-01T00:00:00Z')", R"({"$date": {"$numberLong": "1704067200000"}})"},
      {"ISODate('2024-01-01T00:00:00Z')", R"({"$date": {"$numberLong": "1704067200000"}})"},
      {"UUID('123e4567-e89b-12d3-a456-426614174000')",
       R"({"$binary": {"base64": "Ej5FZ+ibEtOkVkJmFBdAAA==", "subType": "04"}})"},
      {"NumberInt(7)", R"({"$numberInt": "7"})"},
      {"NumberInt('-7')", R"({"$numberInt": "-7"})"},
      {"NumberLong(5)", R"({"$numberLong": "5"})"},
      {"NumberLong('5')", R"({"$numberLong": "5"})"},
      {"NumberLong(-5)", R"({"$numberLong": "-5"})"},
      {"NumberDecimal(1.50)", R"({"$numberDecimal": "1.5"})"},
      {"NumberDecimal('1.50')", R"({"$numberDecimal": "1.50"})"},
      {"Decimal128(5.0)", R"({"$numberDecimal": "5.0"})"},
      {"NumberDecimal(1e21)", R"({"$numberDecimal": "1E+21"})"},
      {"Timestamp(1700000000, 1)", R"({"$timestamp": {"t": 1700000000, "i": 1}})"},
      {"BinData(4, 'AAEC')", R"({"$binary": {"base64": "AAEC", "subType": "04"}})"},
      {"BinData(128, 'AA==')", R"({"$binary": {"base64": "AA==", "subType": "80"}})"},
      {"RegExp('^a')", R"({"$regularExpression": {"pattern": "^a", "options": ""}})"},
      {"RegExp('^a', 'i')", R"({"$regularExpression": {"pattern": "^a", "options": "i"}})"},
      {"/^a/i", R"({"$regularExpression": {"pattern": "^a", "options": "i"}})"},
      {"MinKey", R"({"$minKey": 1})"},
      {"MaxKey", R"({"$maxKey": 1})"},
      {"NaN", R"({"$numberDouble": "NaN"})"},
      {"Infinity", R"({"$numberDouble": "Infinity"})"},
      {R"({"$numberDouble": "-Infinity"})", R"({"$numberDouble": "-Infinity"})"},
      {R"({"$numberLong": "12"})", R"({"$numberLong": "12"})"},
  };
  for (const auto& [literal, expected] : cases) {
    // An AppError is caught for each literal, so one refused value is reported by name and the
    // remaining cases still run.
    try {
      // Both sides are parsed JSON, so spacing in the expected text does not matter, but a
      // different number type does: $numberInt and $numberLong are different keys.
      EXPECT_EQ(value_json(literal), Json::parse(expected)) << literal;
    } catch (const AppError& error) {
      ADD_FAILURE() << literal << ": " << error.message();
    }
  }
}

// Looks at the text a numeric argument is turned into, before any BSON type reads it. A double
// with a whole value keeps its ".0", so 5.0 stays distinct from the integer 5, and exponents carry
// neither a plus sign nor padding: 1e21 and 1e-7.
TEST(MongoShellLiterals, NumericArgumentText) {
  const std::pair<ShellNumber, std::string_view> cases[] = {
      {{5.0}, "5.0"},
      {{1.5}, "1.5"},
      {{1e21}, "1e21"},
      {{1e-7}, "1e-7"},
      {{-2.5e-300}, "-2.5e-300"},
      {{std::uint64_t{5}}, "5"},
      {{std::int64_t{-5}}, "-5"},
  };
  for (const auto& [number, text] : cases) EXPECT_EQ(numeric_argument_text({number}, "NumberLong"), text);
}

// A wrong number or kind of arguments often gives the general "unknown constructor" message, as
// for Timestamp(1). When the count is right but a part is unsuitable, the message names the rule:
// Timestamp(-1, 1) has two numbers, one of them negative.
TEST(MongoShellLiterals, RefusedValues) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"ObjectId(507)", "unknown constructor: ObjectId()"},
      {"ObjectId()", "unknown constructor: ObjectId()"},
      {"new Date()", "unknown constructor: Date()"},
      {"Date(1700000000000)", "unknown constructor: Date()"},
      {"ISODate(new Date())", "unknown constructor: ISODate()"},
      {"MinKey()", "unknown constructor: MinKey()"},
      {"Timestamp(1)", "unknown constructor: Timestamp()"},
      {"BinData(0, 5)", "unknown constructor: BinData()"},
      {"NumberLong(true)", "NumberLong() expects a numeric argument"},
      {"Timestamp(-1, 1)", "Timestamp() expects unsigned integer parts"},
      {"Timestamp(1, 1.5)", "Timestamp() expects unsigned integer parts"},
      {"Timestamp('1', 1)", "Timestamp() expects numeric parts"},
      {"BinData(-1, 'AA==')", "BinData() subtype must be an unsigned integer"},
      {"BinData('0', 'AA==')", "BinData() subtype must be a number"},
      {"undefined", "unsupported identifier: undefined"},
      {"True", "unsupported identifier: True"},
  };
  for (const auto& [literal, message] : cases) {
    EXPECT_EQ(parse_error("db.c.insertOne({v: " + std::string(literal) + "})"), message) << literal;
  }
  // What the literals let through but the Extended JSON reader refuses.
  for (std::string_view literal :
       {"ObjectId('xyz')", "NumberInt('abc')", "NumberInt(1.5)", "BinData(256, 'AA==')",
        "{$binary: {base64: 'AA==', subType: '1ff'}}", "Timestamp(4294967296, 1)", "Timestamp(1, 4294967296)",
        "{$timestamp: {t: 4294967296, i: 0}}", "ISODate('yesterday')", "'\xff'"}) {
    // Only the start of the message is compared here. Several inputs sit just past a limit: 256 is
    // one more than a subtype byte holds, and 4294967296 is 2^32, one more than either 32-bit half
    // of a timestamp holds. The byte 0xff never occurs in valid UTF-8.
    EXPECT_TRUE(parse_error("db.c.insertOne({v: " + std::string(literal) + "})")
                    .starts_with("Invalid BSON/EJSON document: "))
        << literal;
  }
}

// What libbson would change on its way: flags it does not know are dropped, a day past its month's
// end becomes one of the next month. Such values are refused; the known flags and real days pass.
TEST(MongoShellLiterals, RegexFlagsAndDatesAreSentAsWrittenOrRefused) {
  // The message names the first flag outside the set: in /x/gi that is g, although i is accepted.
  // The same check must cover literals, RegExp() and both object forms. For dates, 1900 is no leap
  // year because a century must be divisible by 400, so its 29 February is refused.
  const std::pair<std::string_view, std::string_view> refused[] = {
      {"/x/zz", "the regular expression flag 'z' is not one of i, m, s, u and x"},
      {"/x/gi", "the regular expression flag 'g' is not one of i, m, s, u and x"},
      {"RegExp('x', 'iy')", "the regular expression flag 'y' is not one of i, m, s, u and x"},
      {"{$regularExpression: {pattern: 'x', options: 'g'}}",
       "the regular expression flag 'g' is not one of i, m, s, u and x"},
      {"{$regex: 'x', $options: 'q'}", "the regular expression flag 'q' is not one of i, m, s, u and x"},
      {"ISODate('2024-02-30T00:00:00Z')", "the date '2024-02-30T00:00:00Z' does not exist"},
      {"ISODate('2023-02-29T00:00:00Z')", "the date '2023-02-29T00:00:00Z' does not exist"},
      {"ISODate('1900-02-29T00:00:00Z')", "the date '1900-02-29T00:00:00Z' does not exist"},
      {"ISODate('2024-04-31T00:00:00Z')", "the date '2024-04-31T00:00:00Z' does not exist"},
      {"{$date: '2024-13-01T00:00:00Z'}", "the date '2024-13-01T00:00:00Z' does not exist"},
      {"ISODate('2024-01-00T00:00:00Z')", "the date '2024-01-00T00:00:00Z' does not exist"},
  };
  for (const auto& [literal, message] : refused) {
    EXPECT_EQ(parse_error("db.c.insertOne({v: " + std::string(literal) + "})"),
              "Invalid BSON/EJSON document: " + std::string(message))
        << literal;
  }
  // Accepted flags come back in alphabetical order, as BSON stores them, so /x/xi returns "ix".
  // The year 2000 is divisible by 400 and therefore keeps its 29 February.
  const std::pair<std::string_view, std::string_view> kept[] = {
      {"/x/imsux", R"({"$regularExpression":{"pattern":"x","options":"imsux"}})"},
      {"/x/xi", R"({"$regularExpression":{"pattern":"x","options":"ix"}})"},
      {"RegExp('x', 'm')", R"({"$regularExpression":{"pattern":"x","options":"m"}})"},
      {"ISODate('2024-02-29T00:00:00Z')", R"({"$date":{"$numberLong":"1709164800000"}})"},
      {"ISODate('2000-02-29T12:00:00Z')", R"({"$date":{"$numberLong":"951825600000"}})"},
      {"ISODate('2024-12-31T23:59:59Z')", R"({"$date":{"$numberLong":"1735689599000"}})"},
  };
  for (const auto& [literal, json] : kept) EXPECT_EQ(value_json(literal), Json::parse(json)) << literal;
}

TEST(MongoShellLiterals, DecimalTextThatIsNoDecimal128NumberIsRefusedNamingIt) {
  // Long enough to show that the message does not repeat its whole input: it quotes the first 40
  // characters and adds the full length.
  const std::string long_digits(100000, '7');
  const std::pair<std::string, std::string> refused[] = {
      {"NumberDecimal('abc')", "'abc'"},
      {"NumberDecimal('1E6145')", "'1E6145'"},
      {"Decimal128('1.2.3')", "'1.2.3'"},
      {"{$numberDecimal: 'xyz'}", "'xyz'"},
      {"NumberDecimal('')", "''"},
      {"NumberDecimal('" + long_digits + "')", "'" + long_digits.substr(0, 40) + "...' (100000 characters)"},
  };
  // The constructors and the $numberDecimal object must give the same wording. The label on a
  // failed check is cut to 60 characters so the long literal does not flood the output.
  for (const auto& [literal, named] : refused) {
    EXPECT_EQ(parse_error("db.c.insertOne({v: " + literal + "})"),
              "Invalid BSON/EJSON document: " + named + " is not a Decimal128 number")
        << literal.substr(0, 60);
  }
  // Every text a Decimal128 holds exactly still reads, the special values included.
  const std::pair<std::string_view, std::string_view> kept[] = {
      {"NumberDecimal('1.50')", "1.50"},
      {"NumberDecimal('-0')", "-0"},
      {"NumberDecimal('NaN')", "NaN"},
      {"NumberDecimal('-Infinity')", "-Infinity"},
      {"NumberDecimal('1E6144')", "1.000000000000000000000000000000000E+6144"},
      {"{$numberDecimal: '12345678901234567890123456789012.34'}", "12345678901234567890123456789012.34"},
  };
  // 1E6144 is the edge of the range. Decimal128 has 34 digits and a largest stored exponent of
  // 6111, so the value is held as 1 followed by 33 zeros, and 6111 + 33 = 6144. The padded zeros
  // therefore appear in the output. The last case uses all 34 digits, 32 before the point and 2
  // after.
  for (const auto& [literal, text] : kept) {
    EXPECT_EQ(command_json("db.c.insertOne({v: " + std::string(literal) +
                           "})")["documents"][0]["v"]["$numberDecimal"],
              text)
        << literal;
  }
}

}  // namespace
}  // namespace quillmere
