/*
 * Checks that append_pretty_json_text indents compact JSON while keeping its tokens as written,
 * such as 2.50 or a 23-digit integer that a parsed number would not preserve.
 */
#include "services/export/pretty_json_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/json/json.h"

namespace quillmere {
namespace {

TEST(PrettyJsonText, LaysOutAsTheJsonExportAndKeepsWhatIsWritten) {
  const struct {
    const char* compact;
    const char* pretty;
  } cases[] = {
      {R"({"b":1,"a":[1,2.50]})", "{\n    \"b\": 1,\n    \"a\": [\n      1,\n      2.50\n    ]\n  }"},
      {"12345678901234567890123", "12345678901234567890123"},
      {R"({"e":{},"l":[],"s":"{[,:]}\"\\"})",
       "{\n    \"e\": {},\n    \"l\": [],\n    \"s\": \"{[,:]}\\\"\\\\\"\n  }"},
      {R"([null,true,-1e-7])", "[\n    null,\n    true,\n    -1e-7\n  ]"},
      {R"("a")", R"("a")"},
  };
  for (const auto& c : cases) {
    std::string out;
    // The 2 is the indent of the surrounding text: keys start at 4 spaces, and the closing bracket
    // returns to 2.
    append_pretty_json_text(out, c.compact, 2);
    EXPECT_EQ(out, c.pretty) << c.compact;
  }
}

TEST(PrettyJsonText, MatchesTheLibraryLayoutWhereNoDigitIsAtStake) {
  // The text holds no numbers, so parsing it loses nothing and the library's dump can serve as the
  // expected layout.
  const char* text = R"({"k":[{"x":[true,{"y":null}]},[],"z"],"n":{"m":{}}})";
  std::string out;
  append_pretty_json_text(out, text, 0);
  EXPECT_EQ(out, Json::parse(text).dump(2));
}

}  // namespace
}  // namespace quillmere
