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

}  // namespace
}  // namespace quillmere
