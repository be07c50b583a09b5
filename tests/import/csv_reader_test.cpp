/*
 * Feeds short texts to the CSV reader and checks the fields, quote marks, line numbers and errors
 * it gives. Problems come in two kinds: a record with a wrong field count or invalid UTF-8 carries
 * its error and reading goes on, while a quoted field that is never closed throws and ends the
 * reading. Records can be read with next or passed over with skip, and the tests hold both to the
 * same count and the same refusal. The last test requires a stream read in small blocks to give
 * the same results as the whole text.
 */
#include "services/import/csv_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/error/app_error.h"

namespace quillmere {
namespace {

// Keeps just whether a record had an error; the wording is checked in a test of its own.
struct ReadRecord {
  std::vector<std::string> fields;
  bool error = false;
};

// One record object is reused for each call of next, so its fields are copied out before the
// following call.
std::vector<ReadRecord> read_all(std::string_view text, CsvReaderOptions options = {}) {
  CsvReader reader(text, options);
  CsvRecord record;
  std::vector<ReadRecord> out;
  while (reader.next(record)) out.push_back({record.fields, record.error.has_value()});
  return out;
}

// Counts through skip, so that a test can compare the number with the records next returns.
std::size_t count_all(std::string_view text) {
  CsvReader reader(text, {});
  std::size_t n = 0;
  while (reader.skip()) ++n;
  return n;
}

TEST(CsvReaderTest, QuotingAndLineEnds) {
  // The text mixes CRLF, a lone CR and LF as line ends. The LF inside quotes stays in its field,
  // doubled quotes become one, and the two blank lines give no record, which leaves 4 records.
  const auto records = read_all("a,b\r\n\"x,1\",\"say \"\"hi\"\"\"\r\"two\nlines\",\n\n\n3,\"\"\n");
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].fields, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(records[1].fields, (std::vector<std::string>{"x,1", "say \"hi\""}));
  EXPECT_EQ(records[2].fields, (std::vector<std::string>{"two\nlines", ""}));
  EXPECT_EQ(records[3].fields, (std::vector<std::string>{"3", ""}));
  for (const auto& record : records) EXPECT_FALSE(record.error);
  EXPECT_EQ(count_all("a,b\r\n\"x,1\",\"say \"\"hi\"\"\"\r\"two\nlines\",\n\n\n3,\"\"\n"), 4u);
}

// Only a field that opens with the quote is quoted, so "" (an empty text) is told from nothing.
TEST(CsvReaderTest, EachFieldSaysWhetherItWasQuoted) {
  struct Case {
    std::string text;
    CsvReaderOptions options;
    std::vector<std::string> fields;
    std::vector<bool> quoted;
  };
  // A line holding just "" is a record with one quoted empty field, unlike a blank line. In a""
  // the quotes are ordinary text because the field does not open with one, and "b"c gives bc,
  // still marked as quoted. When the quote is ', a "" is plain text.
  const Case cases[] = {
      {",\n", {}, {"", ""}, {false, false}},
      {"\"\",\n", {}, {"", ""}, {true, false}},
      {",\"\"", {}, {"", ""}, {false, true}},
      {"\"\"\r\n", {}, {""}, {true}},
      {"\"\"\"\",x", {}, {"\"", "x"}, {true, false}},
      {"a\"\",\"b\"c", {}, {"a\"\"", "bc"}, {false, true}},
      {" \"\";'';\"\"", CsvReaderOptions{';', '\''}, {" \"\"", "", "\"\""}, {false, true, false}},
  };
  for (const Case& c : cases) {
    CsvReader reader(c.text, c.options);
    CsvRecord record;
    ASSERT_TRUE(reader.next(record)) << c.text;
    EXPECT_FALSE(record.error) << c.text;
    EXPECT_EQ(record.fields, c.fields) << c.text;
    EXPECT_EQ(record.quoted, c.quoted) << c.text;
  }
}

TEST(CsvReaderTest, FieldsAreNotTrimmedAndOtherSettingsApply) {
  const auto records = read_all(" a ;'b;c'\n", CsvReaderOptions{';', '\''});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].fields, (std::vector<std::string>{" a ", "b;c"}));
}

TEST(CsvReaderTest, ACountOtherThanTheFirstRecordsOrInvalidUtf8IsAnErrorRecordAndReadingGoesOn) {
  // Records 2 and 3 have one and three fields where the first has two, and the byte 0xff never
  // occurs in UTF-8. The last record is complete although no line end follows it.
  const auto records = read_all("a,b\n1\n1,2,3\n\xff,x\n4,5");
  ASSERT_EQ(records.size(), 5u);
  EXPECT_FALSE(records[0].error);
  EXPECT_TRUE(records[1].error);
  EXPECT_TRUE(records[2].error);
  EXPECT_TRUE(records[3].error);
  EXPECT_FALSE(records[4].error);
  EXPECT_EQ(records[4].fields, (std::vector<std::string>{"4", "5"}));
}

TEST(CsvReaderTest, TheErrorNamesTheRecordAndItsLine) {
  CsvReader reader("a,b\n\"x\ny\",2\n3\n", {});
  CsvRecord record;
  ASSERT_TRUE(reader.next(record));
  ASSERT_TRUE(reader.next(record));
  ASSERT_TRUE(reader.next(record));
  ASSERT_TRUE(record.error);
  EXPECT_EQ(*record.error, "record 3 (line 4) has 1 fields, but the first record has 2");
  EXPECT_FALSE(reader.next(record));
}

TEST(CsvReaderTest, EmptyText) {
  EXPECT_TRUE(read_all("").empty());
  EXPECT_TRUE(read_all("\r\n\n").empty());
}

TEST(CsvReaderTest, AQuotedFieldWithoutItsClosingQuoteIsRefusedNamingItsLine) {
  struct Case {
    std::string text;
    std::string line;
  };
  const Case cases[] = {
      {"a,b\n1,\"open\n2,x\n3,y\n", "2"},
      {"\"a,b\n", "1"},
      {"a,b\r\n\"x\r\ny\",1\r\n2,\"z\"\"\r\n", "4"},
  };
  for (const Case& c : cases) {
    // Skipping has to refuse the text too, or a count taken with skip would accept what reading
    // rejects.
    for (const bool skipping : {false, true}) {
      CsvReader reader(c.text, {});
      CsvRecord record;
      try {
        // The body is empty because the exception is what should end the loop; running out of
        // records leads to the failure below.
        while (skipping ? reader.skip() : reader.next(record)) {
        }
        ADD_FAILURE() << c.text;
      } catch (const AppError& error) {
        EXPECT_TRUE(error.is(AppErrorKind::IMPORT_003));
        EXPECT_EQ(error.message(), "The quoted CSV field starting on line " + c.line +
                                       " has no closing quote; close it or remove the quote");
      }
    }
  }
}

// Everything a reader gives for a text: its records (with line and error), its skip count, or
// the error that ended it.
std::string transcript(const std::function<std::unique_ptr<CsvReader>()>& open) {
  // Records gathered before an error stay in the result, so two readers must agree on where they
  // stopped as well as on the message.
  std::string out;
  try {
    const std::unique_ptr<CsvReader> reader = open();
    CsvRecord record;
    while (reader->next(record)) {
      // Quoted fields get the mark q:, so the fields of "",x appear as q:|x| and an empty quoted
      // field is told from an empty plain one.
      out += std::to_string(record.line) + ":" + record.error.value_or("") + "[";
      for (std::size_t f = 0; f < record.fields.size(); ++f)
        out += (record.quoted[f] ? "q:" : "") + record.fields[f] + "|";
      out += "]\n";
    }
  } catch (const AppError& error) {
    out += "error " + error.message();
  }
  try {
    // The first reader is used up by now, so open is called again for a fresh one.
    const std::unique_ptr<CsvReader> reader = open();
    std::size_t n = 0;
    while (reader->skip()) ++n;
    out += " skipped " + std::to_string(n);
  } catch (const AppError& error) {
    out += " skip error " + error.message();
  }
  return out;
}

TEST(CsvReaderTest, AStreamReadInPiecesReadsAsTheWholeText) {
  // The texts include two-byte and four-byte characters, doubled quotes and runs of CR and LF,
  // which small blocks cut in the middle.
  const std::pair<std::string, CsvReaderOptions> cases[] = {
      {"a,b\r\n\"x,1\",\"say \"\"hi\"\"\"\r\"two\nlines\",\n\n\n3,\"\"\n", {}},
      {" a ;'b;c'\n", CsvReaderOptions{';', '\''}},
      {"a,b\n1\n1,2,3\n\xff,x\n4,5", {}},
      {"a,b\n\"x\ny\",2\n3\n", {}},
      {"\r\n\n", {}},
      {"", {}},
      {"a,b\n1,\"open\n2,x\n3,y\n", {}},
      {"a,b\r\n\"x\r\ny\",1\r\n2,\"z\"\"\r\n", {}},
      {"caf\xc3\xa9,\xf0\x9f\x98\x80\r\r\n\"\"\"\",x\r", {}},
      {"a,\"\",,\"x\"\n\"\",\"\",\"\",\n\"\"\r\n", {}},
  };
  for (const auto& [text, options] : cases) {
    // The names are captured explicitly because before C++20 a lambda cannot capture structured
    // bindings directly.
    const std::string whole = transcript(
        [&, &text = text, &options = options] { return std::make_unique<CsvReader>(text, options); });
    // With a block of 1 each CRLF, doubled quote and multi-byte character is split; 64 is longer
    // than any of the texts, so each fits in one block.
    for (const std::size_t block : {1, 2, 3, 5, 64}) {
      const std::string pieces = transcript([&, &text = text, &options = options] {
        return std::make_unique<CsvReader>(std::make_unique<std::istringstream>(text), options, block);
      });
      EXPECT_EQ(pieces, whole) << "block " << block << " of " << text;
    }
  }
}

}  // namespace
}  // namespace quillmere
