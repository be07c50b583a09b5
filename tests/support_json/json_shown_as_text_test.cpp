// Which JSON documents a cell shows as their text rather than as the JSON value.
#include "support/json/json_shown_as_text.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

TEST(JsonShownAsText, StringsNullAndNumbersADoubleChangesAreShownAsText) {
  const struct {
    const char* text;
    bool as_text;
  } cases[] = {
      {R"("hello")", true},
      {R"("")", true},
      {R"( "padded" )", true},
      {"\n\t\"after line breaks\"", true},
      {R"("q\"uote \\ \u00e9")", true},
      {"9007199254740993", true},
      {R"({"s": "x"})", false},
      {R"(["a", "b"])", false},
      {"12.5", false},
      {"true", false},
      {"null", true},
      {" null\n", true},
      {"[null]", false},
      {"", false},
      {"   ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(json_shown_as_text(c.text), c.as_text) << c.text;
}

// A key named twice in one object, compared after unescaping, at any depth; the same key in two
// objects, or as a string value, is no repetition.
TEST(JsonShownAsText, RepeatedKeysAreShownAsText) {
  const struct {
    const char* text;
    bool as_text;
  } cases[] = {
      {R"({"a": 1, "a": 2})", true},
      {R"({"k": 1, "\u006b": 2})", true},
      {R"([1, {"o": {"x": 1, "y": {"z": 0}, "x": [2]}}])", true},
      {R"({"a": {"a": 1}, "b": {"a": 2}})", false},
      {R"([{"a": 1}, {"a": 2}])", false},
      {R"({"a": "a", "b": ["a", "a"]})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_shown_as_text(c.text), c.as_text) << c.text;
    // From a store that keeps one member per key only the other reasons count.
    EXPECT_FALSE(json_shown_as_text(c.text, true)) << c.text;
  }
  EXPECT_TRUE(json_shown_as_text(R"({"a": 1, "a": 9007199254740993})", true));
}

}  // namespace
}  // namespace quillmere
