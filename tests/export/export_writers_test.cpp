/*
 * Checks the exact text that the CSV, JSON and SQL writers leave in a file. A test opens a writer
 * on a path in the temporary folder, hands it chunks of rows along with their columns, and calls
 * finish before reading the file back. The columns come with each chunk, so a later chunk may
 * differ from the header the file was opened with. The fixture's cancel flag goes into each
 * write_rows call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>

#include "export_test_util.h"
#include "services/export/csv_writer.h"
#include "services/export/json_writer.h"
#include "services/export/sql_writer.h"
#include "support/expect_app_error.h"
#include "support/result_rows_json.h"
#include "support/sql/quoting.h"
#include "support/temp_dir.h"

namespace quillmere::testing {
namespace {

class ExportWriters : public ::testing::Test {
 protected:
  std::filesystem::path file(const std::string& name) const { return dir_.path() / name; }

  TempDir dir_;
  // Each test gets a fresh fixture, so a test that sets this does not stop the writers of the
  // next.
  std::atomic<bool> cancel_{false};
};

// A null is an empty field, an empty text two quotes, so the import reads them apart.
TEST_F(ExportWriters, CsvSettingsAndQuoting) {
  struct Case {
    Json options;
    std::string expected;
  };
  // Delimiter and line break may be spelled as a backslash and a letter. A real tab also works as
  // delimiter, but a real line feed is not taken as a line break and gives the default \r\n. Of
  // ";;" the first character is used, and an empty delimiter means a comma. Quoting follows the
  // settings: a,b is bare when the delimiter is a tab, and say "hi" is bare when the quote is an
  // apostrophe.
  const Case cases[] = {
      {Json(nullptr), "id,note\r\n1,\"a,b\"\r\n2,\"say \"\"hi\"\"\"\r\n3,\r\n4,\"\"\r\n"},
      {{{"delimiter", "\\t"}, {"lineBreak", "\\n"}},
       "id\tnote\n1\ta,b\n2\t\"say \"\"hi\"\"\"\n3\t\n4\t\"\"\n"},
      {{{"delimiter", "\t"}, {"lineBreak", "\n"}},
       "id\tnote\r\n1\ta,b\r\n2\t\"say \"\"hi\"\"\"\r\n3\t\r\n4\t\"\"\r\n"},
      {{{"delimiter", ";;"}, {"lineBreak", "\\r"}, {"includeHeaders", false}},
       "1;a,b\r2;\"say \"\"hi\"\"\"\r3;\r4;\"\"\r"},
      {{{"delimiter", ""}, {"quoteChar", "'"}, {"includeHeaders", nullptr}},
       "id,note\r\n1,'a,b'\r\n2,say \"hi\"\r\n3,\r\n4,''\r\n"},
  };
  const auto columns = columns_named({"id", "note"});
  const ResultRows rows = rows_of(Json::parse(R"([[1, "a,b"], [2, "say \"hi\""], [3, null], [4, ""]])"));
  for (const Case& c : cases) {
    std::optional<CsvExportOptions> options;
    // A null in the table stands for no options at all, which must give the defaults.
    if (!c.options.is_null()) options = read_json<CsvExportOptions>(c.options);
    auto writer = open_csv_writer(file("t.csv"), columns, options);
    writer->write_rows(cancel_, columns, rows);
    writer->finish();
    EXPECT_EQ(read_file(file("t.csv")), c.expected) << c.options.dump();
  }
}

TEST_F(ExportWriters, CsvEmptyRecordsAreTwoQuotes) {
  // With no columns the header itself is an empty record, written as two quotes so that the line
  // is not blank.
  auto none = open_csv_writer(file("none.csv"), {}, std::nullopt);
  none->finish();
  EXPECT_EQ(read_file(file("none.csv")), "\"\"\r\n");

  const auto one = columns_named({"v"});
  auto writer = open_csv_writer(file("one.csv"), one, std::nullopt);
  // In a single column a null would leave a blank line, so it too becomes two quotes and looks the
  // same as the empty text.
  writer->write_rows(cancel_, one, rows_of(Json::parse(R"([[null], [""], ["x"]])")));
  writer->finish();
  EXPECT_EQ(read_file(file("one.csv")), "v\r\n\"\"\r\n\"\"\r\nx\r\n");
}

TEST_F(ExportWriters, CsvMapsLaterChunksToTheHeader) {
  const auto header = columns_named({"id", "id", "name"});
  auto writer = open_csv_writer(file("m.csv"), header, std::nullopt);
  // Same names: by position, so the second "id" keeps its own values.
  writer->write_rows(cancel_, header, rows_of(Json::parse(R"([[1, 10, "a"]])")));
  // Other order and a column the header lacks: by name.
  writer->write_rows(cancel_, columns_named({"name", "extra", "id"}),
                     rows_of(Json::parse(R"([["b", true, 2]])")));
  // Header columns missing from the chunk are left empty, giving ",,c". In the chunk before, the
  // single id value 2 fills both id columns and "extra" is dropped.
  writer->write_rows(cancel_, columns_named({"name"}), rows_of(Json::parse(R"([["c"]])")));
  writer->finish();
  EXPECT_EQ(read_file(file("m.csv")), "id,id,name\r\n1,10,a\r\n2,2,b\r\n,,c\r\n");
}

TEST_F(ExportWriters, CsvStopsAtTheCancelFlag) {
  const auto columns = columns_named({"v"});
  auto writer = open_csv_writer(file("c.csv"), columns, std::nullopt);
  // The flag is raised after opening. write_rows then returns without an error and without rows,
  // and finish still leaves a file holding the header.
  cancel_ = true;
  writer->write_rows(cancel_, columns, rows_of(Json::parse("[[1], [2]]")));
  writer->finish();
  EXPECT_EQ(read_file(file("c.csv")), "v\r\n");
}

TEST_F(ExportWriters, JsonIsAPrettyArrayWithoutAFinalLineFeed) {
  const auto columns = columns_named({"id", "name"});
  auto writer = open_json_writer(file("t.json"));
  writer->write_rows(cancel_, columns, rows_of(Json::parse(R"([[1, "a"]])")));
  // The second chunk continues the same array, so the comma between the two objects has to be
  // written across calls.
  writer->write_rows(cancel_, columns, rows_of(Json::parse(R"([[2, "b"]])")));
  writer->finish();
  EXPECT_EQ(read_file(file("t.json")),
            "[\n{\n  \"id\": 1,\n  \"name\": \"a\"\n},\n{\n  \"id\": 2,\n  \"name\": \"b\"\n}\n]");

  auto empty = open_json_writer(file("e.json"));
  empty->finish();
  EXPECT_EQ(read_file(file("e.json")), "[\n]");
}

// PostgreSQL and MySQL show some documents of a JSON column (a string, numbers a double would
// change) as their text; the file holds the document itself. Elsewhere the text is the value.
TEST_F(ExportWriters, JsonColumnTextCellsAreTheDocumentWhereTheEngineShowsThemSo) {
  auto columns = columns_named({"doc", "note"});
  // Only this column is marked as JSON. The same text "s" in "note" stays an escaped string in
  // both cases.
  columns[0].type = "JSONB";
  const Json rows =
      Json::parse(R"([["\"s\"", "\"s\""], ["12345678901234567890123", "x"], ["not json", "y"]])");
  // When text counts as the document, "s" loses its outer quotes and the long number is written
  // bare with all its digits. "not json" does not parse, so it remains a string either way.
  const struct {
    bool text_is_document;
    const char* expected;
  } cases[] = {
      {true,
       "[\n{\n  \"doc\": \"s\",\n  \"note\": \"\\\"s\\\"\"\n},\n{\n  \"doc\": 12345678901234567890123,\n"
       "  \"note\": \"x\"\n},\n{\n  \"doc\": \"not json\",\n  \"note\": \"y\"\n}\n]"},
      {false,
       "[\n{\n  \"doc\": \"\\\"s\\\"\",\n  \"note\": \"\\\"s\\\"\"\n},\n{\n  \"doc\": "
       "\"12345678901234567890123\",\n  \"note\": \"x\"\n},\n{\n  \"doc\": \"not json\",\n  \"note\": "
       "\"y\"\n}\n]"},
  };
  for (const auto& c : cases) {
    auto writer = open_json_writer(file("d.json"), c.text_is_document);
    writer->write_rows(cancel_, columns, rows_of(rows));
    writer->finish();
    EXPECT_EQ(read_file(file("d.json")), c.expected) << c.text_is_document;
  }
}

TEST_F(ExportWriters, JsonMembersNestedValuesShortRowsAndDuplicates) {
  auto writer = open_json_writer(file("n.json"));
  // The two "k" columns become one member, at the first one's place with the last one's value, 2.
  // The row has three values for four columns, so "gone" is null. Nested members keep their order,
  // b before a.
  writer->write_rows(cancel_, columns_named({"k", "doc", "k", "gone"}),
                     rows_of(Json::parse(R"([[1, {"b": [1, {}], "a": "é"}, 2]])")));
  writer->finish();
  EXPECT_EQ(
      read_file(file("n.json")),
      "[\n{\n  \"k\": 2,\n  \"doc\": {\n    \"b\": [\n      1,\n      {}\n    ],\n    \"a\": \"é\"\n  },\n"
      "  \"gone\": null\n}\n]");
}

TEST_F(ExportWriters, SqlBatchesOfAThousandPerChunk) {
  const auto columns = columns_named({"id"});
  Json many = Json::array();
  for (int i = 0; i < 2500; ++i) many.push_back(Json::array({i}));
  auto writer = open_sql_writer(
      file("t.sql"),
      SqlTarget{quote_qualified_name(SqlStyle::MySql, std::nullopt, "t"), SqlStyle::MySql, SqlStyle::MySql},
      std::nullopt);
  writer->write_rows(cancel_, columns, rows_of(many));
  // An empty chunk must add no statement; the check on the end of the file would see one.
  writer->write_rows(cancel_, columns, rows_of(Json::parse("[]")));
  writer->finish();
  const std::string text = read_file(file("t.sql"));
  std::vector<std::size_t> statement_rows;
  std::size_t at = 0;
  while ((at = text.find("INSERT INTO `t` (`id`) VALUES\n", at)) != std::string::npos) {
    // Counting line feeds up to the closing semicolon counts rows: one follows VALUES and one
    // follows each row but the last, so 1000 rows give 1 + 999.
    const std::size_t end = text.find(";\n", at);
    statement_rows.push_back(
        static_cast<std::size_t>(std::count(text.begin() + at, text.begin() + end, '\n')));
    at = end;
  }
  EXPECT_EQ(statement_rows, (std::vector<std::size_t>{1000, 1000, 500}));
  EXPECT_TRUE(text.ends_with("(2499);\n"));
}

TEST_F(ExportWriters, SqlValuesAndPrologueByStyle) {
  struct Case {
    SqlStyle style;
    std::string expected;
  };
  // The styles differ in three ways. A backslash is doubled for MySQL, doubled inside an E'' text
  // for PostgreSQL and left single for SQL Server. Booleans are TRUE and FALSE for PostgreSQL, 1
  // and 0 for the others. PostgreSQL also puts "public" before a table given without a schema.
  const Case cases[] = {
      {SqlStyle::MySql,
       "DROP TABLE IF EXISTS `query_result`;\nCREATE TABLE t (x int);\n\n"
       "INSERT INTO `query_result` (`a`, `b`, `c`, `d`, `e`) VALUES\n(NULL, 12.5, 'it''s', 'ends\\\\', 1),\n"
       "(NULL, 1, '{\"a\":1}', '', 0);\n"},
      {SqlStyle::Postgres,
       "DROP TABLE IF EXISTS \"public\".\"query_result\";\nCREATE TABLE t (x int);\n\n"
       "INSERT INTO \"public\".\"query_result\" (\"a\", \"b\", \"c\", \"d\", \"e\") VALUES\n"
       "(NULL, 12.5, 'it''s', E'ends\\\\', TRUE),\n(NULL, 1, '{\"a\":1}', '', FALSE);\n"},
      {SqlStyle::SqlServer,
       "DROP TABLE IF EXISTS [query_result];\nCREATE TABLE t (x int);\n\n"
       "INSERT INTO [query_result] ([a], [b], [c], [d], [e]) VALUES\n(NULL, 12.5, 'it''s', 'ends\\', 1),\n"
       "(NULL, 1, '{\"a\":1}', '', 0);\n"},
  };
  const auto columns = columns_named({"a", "b", "c", "d", "e"});
  const ResultRows rows =
      rows_of(Json::parse(R"([[null, 12.5, "it's", "ends\\", true], [null, 1, {"a": 1}, "", false]])"));
  for (const Case& c : cases) {
    // The table definition ends in two semicolons, but the file must hold one, followed by a blank
    // line. The DROP goes before it.
    auto writer = open_sql_writer(
        file("s.sql"),
        SqlTarget{quote_qualified_name(c.style, std::nullopt, "query_result"), c.style, c.style},
        "CREATE TABLE t (x int);;");
    writer->write_rows(cancel_, columns, rows);
    writer->finish();
    EXPECT_EQ(read_file(file("s.sql")), c.expected) << static_cast<int>(c.style);
  }
}

TEST_F(ExportWriters, FilesThatCannotBeCreatedFailWithTheSystemText) {
  // The parent folders do not exist and are not made for the caller; the error comes from opening,
  // before any row is written.
  expect_app_error([&] { open_json_writer(file("missing/dir/x.json")); }, AppErrorKind::EXPORT_001,
                   "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quillmere::testing
