/*
 * Checks the full path from shell text to the command document sent to the server, together with
 * the messages for texts that have none. The table helpers run each text through the parser and
 * compare either the canonical JSON or the error text. Other tests call the string and number
 * readers directly, where the result would be hidden or changed by the later BSON step. The last
 * test repeats mixed parses on several threads to show that they do not disturb each other.
 */
#include "providers/database/mongodb/command/parser.h"

#include <gtest/gtest.h>

#include <thread>

#include "mongo_shell_test_util.h"

namespace quillmere {
namespace {

using testing::command_json;
using testing::parse_error;

struct JsonCase {
  std::string_view text;
  std::string_view document;  // canonical Extended JSON, keys in order
};

// An AppError from one text is recorded as a failure with that text, and the loop goes on to the
// next case.
void expect_documents(std::initializer_list<JsonCase> cases) {
  for (const auto& c : cases) {
    try {
      EXPECT_EQ(command_json(c.text), Json::parse(c.document)) << c.text;
    } catch (const AppError& error) {
      ADD_FAILURE() << c.text << ": " << error.message();
    }
  }
}

struct ErrorCase {
  std::string_view text;
  std::string_view message;
};

void expect_errors(std::initializer_list<ErrorCase> cases) {
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.message) << c.text;
}

// Arguments and chained calls after dropDatabase have no effect on the command, so
// db.dropDatabase(1, 2).foo() still gives a plain dropDatabase. By contrast, getCollection() alone
// is an error because it names a collection without an operation.
TEST(MongoShellParser, ShowAndDatabaseMethods) {
  expect_documents({
      {"  show dbs \n", R"({"listDatabases": {"$numberInt": "1"}, "nameOnly": true})"},
      {"\u00a0show databases\u3000", R"({"listDatabases": {"$numberInt": "1"}, "nameOnly": true})"},
      {"show collections", R"({"listCollections": {"$numberInt": "1"}, "nameOnly": true})"},
      {"db.getCollectionNames()", R"({"listCollections": {"$numberInt": "1"}, "nameOnly": true})"},
      {"db.dropDatabase(1, 2).foo()", R"({"dropDatabase": {"$numberInt": "1"}})"},
      {"db.createCollection('logs')", R"({"create": "logs"})"},
      {"db.runCommand({ping: 1})", R"({"ping": {"$numberInt": "1"}})"},
  });
  expect_errors({
      {"db.getCollection('users')", "getCollection() needs a following operation"},
      {"db.getCollection(users).find()", "getCollection() expects a collection name string"},
      {"db.stats()", "unsupported method: db.stats()"},
      {"db.runCommand('ping')", "Expected a document, got String"},
      {"db.runCommand({ping: 1}, {})", "runCommand() expects a single command document"},
      {"db.createCollection()", "createCollection() expects a collection name string"},
  });
}

TEST(MongoShellParser, CollectionAddressing) {
  for (std::string_view text : {"db.getCollection('a.b').find()", "db['a.b'].find()", "db.a.b.find()"}) {
    EXPECT_EQ(command_json(text), Json::parse(R"({"find": "a.b", "filter": {}})")) << text;
  }
  EXPECT_EQ(command_json("db['order items'].find()")["find"], "order items");
  // The doubled backslashes leave the escapes for the shell parser to resolve, which shows that
  // collection names in brackets get the same treatment as string values.
  EXPECT_EQ(command_json("db['\\u00e9\\t'].drop()")["drop"], "\u00e9\t");
}

TEST(MongoShellParser, StringEscapes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"('a\u00e9b')", "a\u00e9b"},
      {R"('\q')", "q"},
      {R"('x\u41')", "xA"},
      {R"('\u+041!')", "A!"},
      {R"('\u+41!')", "\\u+41!"},
      {R"('\uzz12')", "\\uzz12"},
      {R"('\ud83d\ude00')", "\\ud83d\\ude00"},
      {R"('\u00é\n')", "\\u00\u00e9\\n"},
      {R"('\b\f\n\r\t')", "\b\f\n\r\t"},
      {R"("\"\\\'\/")", "\"\\'/"},
      {R"('it\'s')", "it's"},
      {"'\\\u00e9'", "\u00e9"},
  };
  for (const auto& [literal, expected] : cases) {
    // distinct puts its first argument under "key" unchanged, which makes the resolved string easy
    // to read back.
    const std::string text = "db.c.distinct(" + std::string(literal) + ")";
    EXPECT_EQ(command_json(text)["key"], std::string(expected)) << literal;
  }
  // Called directly because inside a quoted literal a final backslash would escape the closing
  // quote. With nothing after it, the backslash is kept.
  EXPECT_EQ(resolve_string_escapes("ab\\"), "ab\\");
}

TEST(MongoShellParser, Numbers) {
  struct NumberCase {
    std::string_view text;
    std::variant<std::uint64_t, std::int64_t, double> value;
  };
  const NumberCase cases[] = {
      {"5", std::uint64_t{5}},
      {"-0", std::uint64_t{0}},
      {"007", std::uint64_t{7}},
      {"-5", std::int64_t{-5}},
      {"9223372036854775807", std::uint64_t{9223372036854775807ULL}},
      {"9223372036854775808", 9223372036854775808.0},
      {"1.5", 1.5},
      {"2e3", 2000.0},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
  };
  // Variants are equal only when they hold the same type, so this checks the chosen type as well
  // as the value. Integers from zero up are unsigned, negative ones signed, and
  // 9223372036854775808, one above the signed 64-bit maximum, becomes a double.
  for (const auto& c : cases) EXPECT_EQ(read_shell_number(c.text).value, c.value) << c.text;
  // Too small a number becomes zero, but one too large for a double is an error that quotes the
  // number in full, even at 401 digits.
  expect_errors({
      {"db.c.find({a: 1e400})", "Invalid number: 1e400"},
      {"db.c.find({a: -1e400})", "Invalid number: -1e400"},
      {"db.c.find({a: 1" + std::string(400, '0') + "})", "Invalid number: 1" + std::string(400, '0')},
  });
}

// Integers take the smallest type that fits: 3000000000 is above 2147483647 and becomes a
// $numberLong, while 2.0 stays a double. A repeated key keeps its first place but takes the last
// value, so {b: 1, a: 2, b: 3} gives b = 3, then a = 2.
TEST(MongoShellParser, ValuesBecomeTypedBson) {
  expect_documents({
      {"db.c.insertOne({a: 5, b: 3000000000, c: 9223372036854775808, d: 2.0, e: -5})",
       R"({"insert": "c", "documents": [{"a": {"$numberInt": "5"}, "b": {"$numberLong": "3000000000"},
           "c": {"$numberDouble": "9223372036854775808.0"}, "d": {"$numberDouble": "2.0"},
           "e": {"$numberInt": "-5"}}]})"},
      {"db.c.insertOne({b: 1, a: 2, b: 3})",
       R"({"insert": "c", "documents": [{"b": {"$numberInt": "3"}, "a": {"$numberInt": "2"}}]})"},
      {"db.c.insertOne({t: true, f: false, n: null, s: \"x\", r: /^a/i, l: [1, 'x']})",
       R"({"insert": "c", "documents": [{"t": true, "f": false, "n": null, "s": "x",
           "r": {"$regularExpression": {"pattern": "^a", "options": "i"}},
           "l": [{"$numberInt": "1"}, "x"]}]})"},
  });
}

// Blank text is reported as an empty first line at 1:1; neither the line break nor the no-break
// space appears in the quoted source.
TEST(MongoShellParser, BlankTextIsNoQuery) {
  EXPECT_EQ(parse_error(" \n\t\u00a0"),
            "Invalid MongoDB query:  --> 1:1\n"
            "  |\n"
            "1 | \n"
            "  | ^---\n"
            "  |\n"
            "  = expected query");
}

TEST(MongoShellParser, ParsesRunSideBySide) {
  // Successes and failures (which parse a second time with the recorder) on several threads at once
  // give what one thread alone gives.
  const std::string_view texts[] = {"db.c.find({a: 1}).limit(2)", "db.users.find(", "show dbs",
                                    "db.c.aggregate([{$match: {}}, 5])"};
  std::vector<std::string> expected;
  for (auto text : texts) {
    try {
      expected.push_back(command_json(text).dump());
    } catch (const AppError& error) {
      expected.push_back(error.message());
    }
  }
  // Each thread writes only its own element, so no lock is needed. The elements must be separate
  // objects: vector<bool> packs its bits together and would make these writes race.
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        // Threads start at different texts, so successes and failures overlap: in round 0 thread 5
        // takes text 5 % 4 = 1.
        const std::size_t i = (t + static_cast<std::size_t>(round)) % std::size(texts);
        std::string got;
        try {
          got = command_json(texts[i]).dump();
        } catch (const AppError& error) {
          got = error.message();
        }
        if (got != expected[i]) ++mismatches[t];
      }
    });
  }
  // The counts may be read only after all threads are joined; the threads also hold references to
  // local variables of this test.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace quillmere
