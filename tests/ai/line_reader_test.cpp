#include "providers/ai/line_reader.h"

#include <gtest/gtest.h>

#include "support/error/app_error.h"

namespace quillmere {
namespace {

std::vector<std::string> read_all(const std::vector<std::string>& chunks) {
  LineReader reader;
  std::vector<std::string> lines;
  for (const auto& chunk : chunks) {
    reader.feed(chunk, [&](std::string_view line) {
      lines.emplace_back(line);
      return true;
    });
  }
  return lines;
}

TEST(LineReader, SplitsTrimsAndDropsTheTail) {
  EXPECT_EQ(read_all({"a\r\n  b \n", "\n", "c", "d\ne"}), (std::vector<std::string>{"a", "b", "", "cd"}));
  // Unicode white space (here no-break spaces) goes too.
  EXPECT_EQ(read_all({" \xC2\xA0x\xC2\xA0\t\n"}), std::vector<std::string>{"x"});
}

TEST(LineReader, KeepsSplitCharactersWholeAndReplacesBrokenBytes) {
  EXPECT_EQ(read_all({"\xE2\x82", "\xAC\n", "x\xFFy\n"}),
            (std::vector<std::string>{"\xE2\x82\xAC", "x\xEF\xBF\xBDy"}));
}

TEST(LineReader, StopsWhenAsked) {
  LineReader reader;
  std::vector<std::string> lines;
  EXPECT_FALSE(reader.feed("one\ntwo\nthree\n", [&](std::string_view line) {
    lines.emplace_back(line);
    return line != "two";
  }));
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));
}

TEST(LineReader, RefusesALineWithoutEnd) {
  LineReader reader;
  const std::string piece(1024 * 1024, 'x');
  EXPECT_THROW(
      {
        for (int i = 0; i < 9; ++i) reader.feed(piece, [](std::string_view) { return true; });
      },
      AppError);
}

}  // namespace
}  // namespace quillmere
