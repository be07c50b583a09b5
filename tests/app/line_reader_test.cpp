#include "host/line_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace quillmere {
namespace {

struct Read {
  std::string text;
  bool oversized;
  std::size_t size;
};

std::vector<Read> read_all(std::string input, std::size_t limit) {
  std::FILE* in = ::fmemopen(input.data(), input.size(), "r");
  host::LineReader reader(in, limit);
  std::vector<Read> lines;
  host::LineReader::Line line;
  while (reader.next(line)) lines.push_back({std::string(line.text), line.oversized, line.size});
  std::fclose(in);
  return lines;
}

// Lines that cross the reader's blocks, one over the bound between them, and a last line without
// its newline all come out whole or as oversized with their size and first bytes.
TEST(LineReader, SplitsLinesAcrossBlocksAndSkipsOversizedOnes) {
  const std::string a(70000, 'a'), b(300000, 'b'), c(131072, 'c');
  const auto lines = read_all(a + "\n" + b + "\n\n" + c + "\nlast", 200000);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].text, a);
  EXPECT_FALSE(lines[0].oversized);
  EXPECT_TRUE(lines[1].oversized);
  EXPECT_EQ(lines[1].size, b.size());
  EXPECT_EQ(lines[1].text, std::string(host::LineReader::kOversizedPrefix, 'b'));
  EXPECT_EQ(lines[2].text, "");
  EXPECT_EQ(lines[3].text, c);
  EXPECT_EQ(lines[4].text, "last");
}

// A line of exactly the bound is whole, one byte more is oversized, and the lines after a long one
// (its room given back) come out whole.
TEST(LineReader, TheBoundIsInclusiveAndLongLinesLeaveNothingBehind) {
  const std::size_t bound = 3 << 20;
  const std::string at(bound, 'a'), over(bound + 1, 'o'), far(5 * bound, 'f');
  const auto lines = read_all(at + "\n" + over + "\n" + far + "\nx\n" + at + "\ny", bound);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_FALSE(lines[0].oversized);
  EXPECT_EQ(lines[0].text, at);
  EXPECT_TRUE(lines[1].oversized);
  EXPECT_EQ(lines[1].size, over.size());
  EXPECT_TRUE(lines[2].oversized);
  EXPECT_EQ(lines[2].size, far.size());
  EXPECT_EQ(lines[2].text, std::string(host::LineReader::kOversizedPrefix, 'f'));
  EXPECT_EQ(lines[3].text, "x");
  EXPECT_EQ(lines[4].text, at);
  EXPECT_EQ(lines[5].text, "y");
}

TEST(LineReader, AnOversizedLastLineWithoutNewlineIsStillAnswered) {
  const auto lines = read_all(std::string(1000, 'x'), 10);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].oversized);
  EXPECT_EQ(lines[0].size, 1000u);
}

}  // namespace
}  // namespace quillmere
