#include "services/import/csv_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmere {
namespace {

struct ReadRecord {
  std::vector<std::string> fields;
  bool error = false;
};

std::vector<ReadRecord> read_all(std::string_view text, CsvReaderOptions options = {}) {
  CsvReader reader(text, options);
  CsvRecord record;
  std::vector<ReadRecord> out;
  while (reader.next(record)) out.push_back({record.fields, record.error.has_value()});
  return out;
}

std::size_t count_all(std::string_view text) {
  CsvReader reader(text, {});
  std::size_t n = 0;
  while (reader.skip()) ++n;
  return n;
}

TEST(CsvReaderTest, QuotingAndLineEnds) {
  const auto records = read_all("a,b\r\n\"x,1\",\"say \"\"hi\"\"\"\r\"two\nlines\",\n\n\n3,\"\"\n");
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].fields, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(records[1].fields, (std::vector<std::string>{"x,1", "say \"hi\""}));
  EXPECT_EQ(records[2].fields, (std::vector<std::string>{"two\nlines", ""}));
  EXPECT_EQ(records[3].fields, (std::vector<std::string>{"3", ""}));
  for (const auto& record : records) EXPECT_FALSE(record.error);
  EXPECT_EQ(count_all("a,b\r\n\"x,1\",\"say \"\"hi\"\"\"\r\"two\nlines\",\n\n\n3,\"\"\n"), 4u);
}

TEST(CsvReaderTest, FieldsAreNotTrimmedAndOtherSettingsApply) {
  const auto records = read_all(" a ;'b;c'\n", CsvReaderOptions{';', '\''});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].fields, (std::vector<std::string>{" a ", "b;c"}));
}

TEST(CsvReaderTest, ACountOtherThanTheFirstRecordsOrInvalidUtf8IsAnErrorRecordAndReadingGoesOn) {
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

}  // namespace
}  // namespace quillmere
