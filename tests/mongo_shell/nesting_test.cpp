/*
 * Checks that deeply nested input ends in an ordinary error and that the limit sits at exactly 200
 * levels. Generated texts are run through the grammar alone or through the full parser, which
 * shows which of the two stages refuses them.
 */
#include <gtest/gtest.h>

#include "mongo_shell_test_util.h"
#include "providers/database/mongodb/command/shell_grammar.h"

namespace quillmere {
namespace {

using testing::parse_error;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

constexpr std::string_view kLimitMessage =
    "nesting limit of 200 levels reached: objects, arrays and constructor calls may nest at most 200 levels "
    "deep";

TEST(MongoShellNesting, DeepInputStopsAtTheLimit) {
  for (std::string_view piece : {"[", "{a:", "f(", "[{a: new X("}) {
    const std::string text = "db.c.find(" + repeat(piece, 100'000);
    const std::string message = parse_error(text);
    EXPECT_TRUE(message.starts_with("Invalid MongoDB query: ")) << piece;
    EXPECT_TRUE(message.ends_with(kLimitMessage)) << piece;
  }
}

TEST(MongoShellNesting, TheDisplayPointsAtTheLevelTooMany) {
  const std::string text = "db.c.find(" + repeat("[", 201);
  const auto result = MongoShellGrammar::parse(text);
  ASSERT_FALSE(result.tree);
  // "db.c.find(" takes 10 characters and the 200 permitted brackets follow, so the 201st bracket
  // is at offset 210. Columns start at 1, hence 211.
  EXPECT_EQ(result.diagnostic.position, 10u + 200u);
  EXPECT_EQ(result.diagnostic.column, 211u);
}

TEST(MongoShellNesting, TwoHundredLevelsReachTheBsonReader) {
  for (auto [open, close] : {std::pair{"[", "]"}, std::pair{"{a:", "}"}}) {
    const std::string text = "db.c.find(" + repeat(open, 200) + "1" + repeat(close, 200) + ")";
    // Exactly 200 levels must pass the grammar; the full parser still fails, but with the BSON
    // reader's message, not the nesting one.
    EXPECT_TRUE(MongoShellGrammar::parse(text).tree) << open;
    EXPECT_TRUE(parse_error(text).starts_with("Invalid BSON/EJSON document: ")) << open;
  }
  // Within the reader's own depth the value is read.
  const std::string text = "db.c.find({a:" + repeat("[", 50) + "1" + repeat("]", 50) + "})";
  EXPECT_NO_THROW(parse_mongo_shell_command(text));
}

}  // namespace
}  // namespace quillmere
