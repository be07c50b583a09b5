/*
 * Checks how the bytes of an import file become UTF-8 text: which encoding is chosen from the
 * label and the byte order mark, and what happens to malformed input. The fixture reads each file
 * whole, and lenient reads a second time as a stream in small pieces, so each lenient case also
 * covers sequences cut between two pieces. The last two tests check the label table and the choice
 * of the delimiter byte by themselves.
 */
#include "services/import/import_text.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>

#include "support/error/app_error.h"
#include "support/expect_app_error.h"
#include "support/temp_dir.h"
#include "support/text/whatwg_encoding_labels.h"

namespace quillmere::testing {
namespace {

using namespace std::string_literals;

class ImportTextTest : public ::testing::Test {
 protected:
  // The file's text read whole; a lenient read is also read as a stream in pieces of every size
  // from 1 to 8 bytes, which must give the same text.
  std::string read(std::string_view bytes, std::optional<std::string> label, bool strict = false) {
    const auto path = dir_.write_file("f.txt", bytes);
    std::string whole = read_import_text(path, CsvPreviewOptions{std::nullopt, std::nullopt, label}, strict);
    // Strictness is a choice of the whole read only; open_import_stream takes no such argument.
    if (!strict) {
      for (std::size_t piece = 1; piece <= 8; ++piece) {
        EXPECT_EQ(streamed(path.string(), label, piece), whole) << "pieces of " << piece;
      }
    }
    return whole;
  }
  static std::string streamed(const std::string& path, const std::optional<std::string>& label,
                              std::size_t piece) {
    const std::unique_ptr<std::istream> in = open_import_stream(path, label, piece);
    // These iterators copy the raw bytes, where formatted reading with >> would skip blanks and
    // line ends.
    return std::string(std::istreambuf_iterator<char>(*in), std::istreambuf_iterator<char>());
  }
  TempDir dir_;
};

TEST_F(ImportTextTest, Utf8LabelsKeepTheBytesButTheByteOrderMark) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // Literals are split after a hex escape because the following "a" would be read as another hex
  // digit. UTF-8 text is passed on unchecked, so the stray FF stays; a UTF-16 mark still overrides
  // the label, and E9 00 becomes the two bytes of é. The incomplete mark EF BB is kept as text.
  const Case cases[] = {
      {"a\xff", "a\xff"},
      {"\xEF\xBB\xBF"
       "a\xff",
       "a\xff"},
      {"\xEF\xBB\xBF", ""},
      {"\xFF\xFE"
       "i\0d\0,\0\xE9\0"s,
       "id,\xC3\xA9"},
      {"\xFE\xFF\0i\0d"s, "id"},
      {"\xEF\xBB", "\xEF\xBB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read(c.bytes, std::nullopt), c.text) << c.bytes;
    EXPECT_EQ(read(c.bytes, "UTF8"), c.text) << c.bytes;
    // Even a strict read keeps the stray FF under a UTF-8 label.
    EXPECT_EQ(read(c.bytes, "utf-8", true), c.text) << c.bytes;
  }
}

TEST_F(ImportTextTest, OtherLabelsDecodeWithTheByteOrderMarkWinning) {
  struct Case {
    std::string bytes;
    std::string label;
    std::string text;
  };
  // Labels are matched without regard to case or surrounding blanks, as " Latin1 " shows. Where a
  // mark contradicts windows-1252, the mark decides and is removed from the text. In
  // x-user-defined, the byte 80 maps to U+F780, written EF 9E 80.
  const Case cases[] = {
      {"caf\xE9", "windows-1252", "caf\xC3\xA9"},
      {"caf\xE9", " Latin1 ", "caf\xC3\xA9"},
      {"\x80", "iso-8859-1", "\xE2\x82\xAC"},  // the label table reads it as windows-1252
      {"\xFF\xFE"
       "a\0b\0"s,
       "windows-1252", "ab"},
      {"\xFE\xFF\0a"s, "windows-1252", "a"},
      {"\xEF\xBB\xBF"
       "caf\xC3\xA9",
       "windows-1252", "caf\xC3\xA9"},
      {"\xC1\xE4", "koi8-r", "\xD0\xB0\xD0\x94"},
      {"a\0"s, "utf-16le", "a"},
      {"\x82\xA0", "shift_jis", "\xE3\x81\x82"},
      {"a\x80", "x-user-defined", "a\xEF\x9E\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.bytes, c.label), c.text) << c.label;
}

// Sequences of two to four bytes, read in pieces that end inside them, come out whole; one the
// file ends inside is one replacement character.
TEST_F(ImportTextTest, SequencesCutByAPieceBoundaryAreDecodedWhole) {
  struct Case {
    std::string bytes;
    std::string label;
    std::string text;
  };
  // In the first case the units D83D and DE00 form one character, U+1F600. With pieces of 3 bytes,
  // the first piece ends inside D83D and the second piece ends inside the next character, E9 00.
  // The gb18030 case has two four-byte sequences around a y. In the last case the single byte b is
  // half a unit and becomes U+FFFD.
  const Case cases[] = {
      {"a\0=\xD8\0\xDE\xE9\0"s, "utf-16le", "a\xF0\x9F\x98\x80\xC3\xA9"},  // a surrogate pair
      {"\xFE\xFF\xD8\x3D\xDE\x00\0z"s, "windows-1252", "\xF0\x9F\x98\x80z"},
      {"x\x82\xA0\x82\xA2", "shift_jis", "x\xE3\x81\x82\xE3\x81\x84"},
      {"\x81\x30\x81\x30y\x94\x39\xFC\x36", "gb18030", "\xC2\x80y\xF0\x9F\x98\x80"},
      {"a\0b"s, "utf-16le", "a\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.bytes, c.label), c.text) << c.label;
}

TEST_F(ImportTextTest, MalformedSequencesAreReplacedOrRefusedWhenStrict) {
  // Without a mark the label holds, and C3 is the valid character Ã. With the UTF-8 mark below, C3
  // must be followed by a continuation byte; it is replaced, and the parenthesis survives.
  EXPECT_EQ(read("a\xC3(", "windows-1252"), "a\xC3\x83(");
  EXPECT_EQ(read("\xEF\xBB\xBF"
                 "a\xC3(",
                 "windows-1252"),
            "a\xEF\xBF\xBD(");
  // The message names the label that was asked for, although the mark made the decoder UTF-8.
  expect_app_error(
      [&] {
        read(
            "\xEF\xBB\xBF"
            "a\xC3(",
            "windows-1252", true);
      },
      AppErrorKind::IMPORT_002, "Failed to decode file as windows-1252: invalid byte sequence");
  // The WHATWG standard maps this label to a decoder that fails on any input but an empty one, so
  // even a plain x is refused.
  expect_app_error([&] { read("x", "iso-2022-kr", true); }, AppErrorKind::IMPORT_002,
                   "Failed to decode file as iso-2022-kr: invalid byte sequence");
}

TEST_F(ImportTextTest, UnknownLabelsAndMissingFilesFail) {
  expect_app_error([&] { read("x", "klingon"); }, AppErrorKind::IMPORT_002, "Unsupported encoding: klingon");
  try {
    read_import_text((dir_.path() / "missing.csv").string(), std::nullopt, false);
    // Reached only when nothing was thrown, which would otherwise let the test pass.
    FAIL();
  } catch (const AppError& error) {
    EXPECT_EQ(error.message(), "Failed to read file: No such file or directory");
  }
}

TEST(WhatwgLabelsTest, LabelsNameTheirEncodings) {
  EXPECT_EQ(whatwg_encoding_for_label("UTF8"), "UTF-8");
  // Surrounding ASCII blanks are trimmed, but a label must match as a whole: "latin" below is
  // unknown.
  EXPECT_EQ(whatwg_encoding_for_label("\tascii\n"), "windows-1252");
  EXPECT_EQ(whatwg_encoding_for_label("ks_c_5601-1987"), "EUC-KR");
  EXPECT_EQ(whatwg_encoding_for_label("utf-16"), "UTF-16LE");
  EXPECT_EQ(whatwg_encoding_for_label("latin"), std::nullopt);
  EXPECT_EQ(whatwg_encoding_for_label(""), std::nullopt);
}

TEST(CsvDelimiterTest, Bytes) {
  EXPECT_EQ(csv_delimiter_byte("\\t"), '\t');
  EXPECT_EQ(csv_delimiter_byte("\t"), '\t');
  EXPECT_EQ(csv_delimiter_byte(";"), ';');
  // Only the first byte counts, so a delimiter of several bytes such as é is cut to C3.
  EXPECT_EQ(csv_delimiter_byte("||"), '|');
  EXPECT_EQ(csv_delimiter_byte("\xC3\xA9"), '\xC3');
  EXPECT_EQ(csv_delimiter_byte(""), std::nullopt);
}

}  // namespace
}  // namespace quillmere::testing
