// Rows decoded on a second thread, once the reader falls behind, come out as the reader would
// have decoded them itself, in order; a failure while decoding stops the read and is the read's.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "providers/database/mysql/my_decode_ahead_internal.h"

namespace quillmere {
namespace {

constexpr unsigned kColumns = 3;
constexpr unsigned kRows = 20000;

// An integer, a text (now and then one the JSON form escapes, or bytes that are not UTF-8) and
// a double, every seventh text null.
std::vector<std::string> cells_of(unsigned row) {
  std::string text = "name-" + std::to_string(row);
  if (row % 11 == 0) text += " \"quoted\"\n";
  if (row % 13 == 0) text += "\xFF";
  return {std::to_string(row), text, std::to_string(row / 8.0)};
}

MyRowDecoder decoder() {
  static MYSQL_FIELD fields[kColumns] = {};
  fields[0].type = MYSQL_TYPE_LONGLONG;
  fields[1].type = MYSQL_TYPE_VAR_STRING;
  fields[1].charsetnr = 45;  // utf8mb4_general_ci
  fields[2].type = MYSQL_TYPE_DOUBLE;
  return MyRowDecoder(fields, kColumns);
}

// Hands `count` rows over as the connection's reader does: a block at a time, stopping when the
// decoding has failed, then finishing. Answers the full blocks handed over.
int read_rows(MyDecodeAhead& ahead, unsigned count) {
  MyRawRows block(kColumns);
  int full = 0;
  for (unsigned row = 0; row < count && !ahead.failed(); ++row) {
    const std::vector<std::string> cells = cells_of(row);
    char* pointers[kColumns];
    unsigned long lengths[kColumns];
    for (unsigned i = 0; i < kColumns; ++i) {
      pointers[i] = i == 1 && row % 7 == 0 ? nullptr : const_cast<char*>(cells[i].data());
      lengths[i] = pointers[i] == nullptr ? 0 : cells[i].size();
    }
    block.add_row(pointers, lengths);
    if (block.full()) {
      ahead.hand_over(block);
      ++full;
    }
  }
  ahead.finish(block);
  return full;
}

// When the reader says it is behind: never, from its third full block on, or always.
struct Behind {
  const char* name;
  std::function<bool(int block)> from;
};

const std::vector<Behind> kBehind = {
    {"never", [](int) { return false; }},
    {"from the third block", [](int block) { return block >= 2; }},
    {"always", [](int) { return true; }},
};

TEST(MyDecodeAhead, RowsReadTheSameWhicheverThreadDecodesThem) {
  const MyRowDecoder rows_decoder = decoder();
  ResultRows expected;
  for (unsigned row = 0; row < kRows; ++row) {
    const std::vector<std::string> cells = cells_of(row);
    for (unsigned i = 0; i < kColumns; ++i) {
      if (i == 1 && row % 7 == 0) {
        expected.add_null();
      } else {
        rows_decoder.add_bytes(expected, i, cells[i]);
      }
    }
    expected.end_row();
  }
  std::string expected_text;
  expected.append_json_text(expected_text);
  for (const Behind& behind : kBehind) {
    SCOPED_TRACE(behind.name);
    ResultRows rows;
    std::vector<std::uint64_t> row_bytes;
    int asked = 0;
    MyDecodeAhead ahead(
        rows_decoder, rows, [&](ResultRows&, std::uint64_t bytes) { row_bytes.push_back(bytes); }, kColumns,
        [&] { return behind.from(asked++); });
    EXPECT_GT(read_rows(ahead, kRows), 4) << "the rows fill several blocks";
    EXPECT_TRUE(rows == expected);
    std::string text;
    rows.append_json_text(text);
    EXPECT_EQ(text, expected_text);
    ASSERT_EQ(row_bytes.size(), kRows);
    // The bytes each row's cells took, nulls none.
    const std::vector<std::string> last = cells_of(kRows - 1);
    EXPECT_EQ(row_bytes.back(),
              last[0].size() + ((kRows - 1) % 7 == 0 ? 0 : last[1].size()) + last[2].size());
  }
}

TEST(MyDecodeAhead, AFailureWhileDecodingStopsTheReadAndIsThrownByIt) {
  const MyRowDecoder rows_decoder = decoder();
  for (const Behind& behind : kBehind) {
    SCOPED_TRACE(behind.name);
    ResultRows rows;
    int asked = 0;
    MyDecodeAhead ahead(
        rows_decoder, rows,
        [](ResultRows& decoded, std::uint64_t) {
          if (decoded.size() == 7000) throw std::length_error("past the cap");
        },
        kColumns, [&] { return behind.from(asked++); });
    try {
      read_rows(ahead, kRows);
      ADD_FAILURE() << "the read went on";
    } catch (const std::length_error& error) {
      EXPECT_STREQ(error.what(), "past the cap");
    }
    EXPECT_EQ(rows.size(), 7000u);
  }
}

// A read that stops while blocks still wait (a cancel, a failed fetch) ends the decoding at once.
TEST(MyDecodeAhead, AReadStoppedPartWayEndsTheDecoding) {
  const MyRowDecoder rows_decoder = decoder();
  ResultRows rows;
  {
    MyDecodeAhead ahead(
        rows_decoder, rows, [](ResultRows&, std::uint64_t) {}, kColumns, [] { return true; });
    MyRawRows block(kColumns);
    for (unsigned row = 0; row < kRows; ++row) {
      const std::vector<std::string> cells = cells_of(row);
      char* pointers[kColumns] = {const_cast<char*>(cells[0].data()), const_cast<char*>(cells[1].data()),
                                  const_cast<char*>(cells[2].data())};
      unsigned long lengths[kColumns] = {cells[0].size(), cells[1].size(), cells[2].size()};
      block.add_row(pointers, lengths);
      if (block.full()) ahead.hand_over(block);
    }
  }
  // Whole rows only, none past what was handed over.
  EXPECT_LT(rows.size(), kRows);
  if (!rows.empty()) {
    EXPECT_EQ(rows.cell_count(rows.size() - 1), kColumns);
  }
}

}  // namespace
}  // namespace quillmere
