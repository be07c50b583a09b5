// The one-pass reading of a JSON cell agrees with reading the document and then asking
// json_shown_as_text.
#include "support/json/json_cell_value.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "support/json/json_shown_as_text.h"
#include "support/text/utf8_code_point.h"

namespace quillmere {
namespace {

// The slow two-pass answer the tests compare against: the text must be a valid document and must
// not be one that is shown as text. The validity check comes first because json_shown_as_text
// alone also says false for empty text.
bool reference(const std::string& text) { return nlohmann::json::accept(text) && !json_shown_as_text(text); }

// Covers number spellings and precision, repeated keys (escaped ones too, and one repeated only
// after ten members), surrogate pairs and lone halves, control characters in strings, and broken
// or trailing structure. The mutation test starts from these same texts, so a sample added here is
// also cut and edited there.
const std::vector<std::string>& samples() {
  static const std::vector<std::string> texts = {
      R"({"k": 3, "tag": "tag-17"})",
      R"( {"a":[1,2.5,{"b":-0.03}]} )",
      R"({"a": 0.1000000000000000055511151231257827, "b": [18446744073709551615, -0]})",
      R"([123456789012345, 1234567890123456, 9007199254740993, -999999999999999, 1e400, 1E-3])",
      R"([0, -0, -0.0, 0.0, 1.0, 10, 01, 1., .5, +1, 1e, 1e+, -, 2E+5])",
      R"({"k": 1, "\u006b": 2})",
      R"({"a": {"a": 1}, "b": {"a": 2}, "c": [{"a": 1}, {"a": 2}]})",
      R"({"1":1,"2":2,"3":3,"4":4,"5":5,"6":6,"7":7,"8":8,"9":9,"10":10,"3":0})",
      R"({"1":1,"2":2,"3":3,"4":4,"5":5,"6":6,"7":7,"8":8,"9":9,"10":10,"11":0})",
      R"(["\ud83d\ude00", "\ud83d", "\ude00", "\u00e9", "\uD83D\uDE00x", "é", "\/\b\f\n\r\t\"\\", "\x"])",
      R"({"\ud83d\ude00": 1, "😀": 2})",
      R"({"tab	inside": 1})",
      R"("just a string")",
      "null",
      " null ",
      "[null]",
      "nul",
      "true",
      "truex",
      "[true, false, null]",
      "{} ",
      "[]",
      "[[], {}, [[{}]]]",
      "",
      "   ",
      "{",
      "[1,]",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{1: 2}",
      "[1 2]",
      "1 2",
      "[1]]",
      "{\"a\":1}}",
      "{\"a\":[1}",
      "-12.5e-3",
  };
  return texts;
}

TEST(JsonCellValue, AgreesWithTheDocumentReaderOnEachSample) {
  for (const std::string& text : samples())
    EXPECT_EQ(json_cell_shown_as_value(text), reference(text)) << text;
}

// Every sample cut, and with bytes replaced, inserted or removed at random (a fixed seed): the
// answers agree on each variant that is still UTF-8.
TEST(JsonCellValue, AgreesWithTheDocumentReaderOnMutatedSamples) {
  // Holds only ASCII: structure, escapes, number parts, letters of the literals, white space and
  // one control byte. Edits therefore cannot make an ASCII sample invalid UTF-8.
  const std::string alphabet = "{}[]\",:\\u0123456789abcdefABCDEF.eE+- \n\tntrulsx\x01";
  std::mt19937 random(20261227);
  std::size_t compared = 0;
  for (const std::string& sample : samples()) {
    // The bound is inclusive, so both the empty text and the whole sample are compared.
    for (std::size_t cut = 0; cut <= sample.size(); ++cut) {
      const std::string text = sample.substr(0, cut);
      // A cut inside "é" or the emoji leaves half a character, which is outside what the two
      // readers must agree on.
      if (!is_valid_utf8(text)) continue;
      ASSERT_EQ(json_cell_shown_as_value(text), reference(text)) << text;
    }
    for (int round = 0; round < 400; ++round) {
      std::string text = sample;
      const int edits = 1 + static_cast<int>(random() % 3);
      for (int e = 0; e < edits; ++e) {
        // An earlier edit may have erased the last byte, and a remainder by zero must not happen;
        // on empty text only the insertion still does something.
        const std::size_t at = text.empty() ? 0 : random() % text.size();
        const char c = alphabet[random() % alphabet.size()];
        switch (random() % 3) {
          case 0:
            if (!text.empty()) text[at] = c;
            break;
          case 1:
            text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c);
            break;
          default:
            if (!text.empty()) text.erase(at, 1);
        }
      }
      if (!is_valid_utf8(text)) continue;
      ++compared;
      ASSERT_EQ(json_cell_shown_as_value(text), reference(text)) << text;
    }
  }
  // Guards against a loop that skips nearly everything. There are 36 samples with 400 rounds each,
  // 14,400 variants; only the two samples with non-ASCII bytes can lose some, so at least 13,600
  // are compared.
  EXPECT_GT(compared, 10000u);
}

TEST(JsonCellValue, DeepNestingIsReadWithoutRecursion) {
  // A reader using one stack frame per level would likely overflow the stack at this depth. The
  // unclosed text must be refused and the closed one accepted.
  const std::size_t depth = 1'000'000;
  const std::string open(depth, '[');
  EXPECT_FALSE(json_cell_shown_as_value(open));
  EXPECT_TRUE(json_cell_shown_as_value(open + std::string(depth, ']')));
  std::string objects;
  // Every level uses the key "a", which is no repetition because each is in an object of its own.
  for (std::size_t i = 0; i < 100'000; ++i) objects += "{\"a\":";
  EXPECT_TRUE(json_cell_shown_as_value(objects + "1" + std::string(100'000, '}')));
}

// A byte order mark is no part of a cell's document: such a cell is shown as its text.
TEST(JsonCellValue, AByteOrderMarkMakesTheCellText) {
  // The library parser behind reference skips a leading mark, so the two would disagree here and
  // the expected answer is written out instead.
  EXPECT_FALSE(json_cell_shown_as_value("\xEF\xBB\xBF{\"a\": 1}"));
}

}  // namespace
}  // namespace quillmere
