#include "support/json/json_text_append.h"

#include <gtest/gtest.h>

#include <string>

#include "support/json/json_writer.h"

namespace quillmere {
namespace {

// The string writer skips plain bytes eight at a time: a byte that needs care must be found at any
// place in a word and in the bytes after the last whole word, and the text must match the
// document writer's wherever it is.
TEST(JsonTextAppend, StringsMatchTheDocumentWriterWhereverTheirSpecialBytesFall) {
  const std::string specials[] = {"\"",   "\\",       std::string(1, '\0'), "\x01", "\x1f", "\n",
                                  "\x7f", "\xc3\xa9", "\xf0\x9f\x98\x80",   "\xff", "\xc3", "\xe2\x82"};
  for (std::size_t length : {0u, 1u, 7u, 8u, 9u, 16u, 23u}) {
    for (const std::string& special : specials) {
      for (std::size_t at = 0; at <= length; ++at) {
        std::string text(length, 'a');
        text.insert(at, special);
        std::string out = "[";
        const bool as_is = append_json_string(out, text);
        const std::string expected = to_compact_json(Json(text));
        EXPECT_EQ(out, "[" + expected) << length << " " << at << " " << static_cast<int>(special[0]);
        EXPECT_EQ(as_is, expected == "\"" + text + "\"") << length << " " << at;
      }
    }
  }
}

TEST(JsonTextAppend, PrintableTextsGoInAsTheyAre) {
  std::string printable;
  for (char c = ' '; c <= '~'; ++c)
    if (c != '"' && c != '\\') printable += c;
  for (std::size_t length = 0; length <= printable.size(); ++length) {
    const std::string text = printable.substr(printable.size() - length);
    std::string out;
    EXPECT_TRUE(append_json_string(out, text));
    EXPECT_EQ(out, "\"" + text + "\"");
  }
}

}  // namespace
}  // namespace quillmere
