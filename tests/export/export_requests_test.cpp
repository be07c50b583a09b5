/*
 * Pins how the export builders turn loosely typed options into requests, and how the chunk size
 * setting is read. A badly typed path or flag falls back to its default, but filters or selected
 * columns that do not read raise an error, since dropping them would widen the export. The builder
 * tests need no connection or file; the chunk size test writes its setting into an in-memory
 * storage and reads it back.
 */
#include "services/export/export_requests.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "repositories/sqlite/storage.h"
#include "services/database/execute/query_chunks.h"
#include "services/export/export_format.h"
#include "support/expect_app_error.h"

namespace quillmere::testing {
namespace {

// The text must be a JSON object. Its values stay raw JSON, so a test can hand a builder a value
// of the wrong type.
ExportOptions options(const char* json) { return read_json<std::map<std::string, Json>>(Json::parse(json)); }

TEST(ExportRequests, FormatNames) {
  for (const char* name : {"csv", "CSV", "Json", "sql", "EXCEL", "Excel"}) {
    EXPECT_TRUE(parse_export_format(name)) << name;
  }
  // Case is ignored but the rest must match exactly: "csv " fails for its trailing space, and
  // "xlsx" is the file extension, not the format's name.
  for (const char* name : {"xlsx", "tsv", "", "csv "}) {
    EXPECT_FALSE(parse_export_format(name)) << name;
  }
  expect_app_error([] { build_query_export_request("c", "SELECT 1", "db", "xlsx", std::nullopt); },
                   AppErrorKind::VALID_008, "Unsupported export format");
}

TEST(ExportRequests, QueryOptionsAreReadLeniently) {
  // Without options the path is a fixed stem plus the format's extension, so "Excel" gives .xlsx.
  const QueryExportRequest plain = build_query_export_request("c", "q", "db", "Excel", std::nullopt);
  EXPECT_EQ(plain.file_path, "query_export.xlsx");
  EXPECT_FALSE(plain.csv_options);
  EXPECT_FALSE(plain.sql_table_name);

  // The number 7 is no path, so the default stands, and the text "x" leaves the CSV options
  // absent. An empty table name is kept as empty, not turned into absent.
  const QueryExportRequest odd = build_query_export_request(
      "c", "q", "db", "csv", options(R"({"filePath": 7, "csvOptions": "x", "sqlTableName": ""})"));
  EXPECT_EQ(odd.file_path, "query_export.csv");
  EXPECT_FALSE(odd.csv_options);
  EXPECT_EQ(odd.sql_table_name, "");

  // The CSV options may also be an array read by position: delimiter, a null, then line break. The
  // line break stays the two characters backslash and n at this stage.
  const QueryExportRequest csv = build_query_export_request(
      "c", "q", "db", "csv", options(R"({"filePath": "/x/y.csv", "csvOptions": [";", null, "\\n"]})"));
  EXPECT_EQ(csv.file_path, "/x/y.csv");
  ASSERT_TRUE(csv.csv_options);
  EXPECT_EQ(csv.csv_options->delimiter, ";");
  EXPECT_EQ(csv.csv_options->line_break, "\\n");
  EXPECT_FALSE(
      build_query_export_request("c", "q", "db", "csv", options(R"({"csvOptions": [1, 2, 3, 4, 5]})"))
          .csv_options);
}

// A NUL byte would cut the path short inside the system calls and write another file.
TEST(ExportRequests, APathWithANulByteIsRefused) {
  // The length is given because a plain C string would end at the NUL and leave "/tmp/a": 6
  // characters, the NUL and 5 more make 12.
  const ExportOptions nul = std::map<std::string, Json>{{"filePath", std::string("/tmp/a\0b.csv", 12)}};
  const std::function<void()> builds[] = {
      [&] { build_query_export_request("c", "q", "db", "csv", nul); },
      [&] { build_table_export_request("c", "db", "t", "csv", nul); },
      [&] { build_database_export_request("c", "db", nul); },
  };
  for (const auto& build : builds) {
    expect_app_error(build, AppErrorKind::EXPORT_001,
                     "The export file path contains a NUL byte; choose another path");
  }
}

TEST(ExportRequests, TableOptions) {
  const TableExportRequest plain = build_table_export_request("c", "db", "orders", "csv", std::nullopt);
  EXPECT_EQ(plain.file_path, "orders.csv");
  EXPECT_FALSE(plain.filters);
  EXPECT_FALSE(plain.selected_columns);
  EXPECT_FALSE(plain.include_schema);

  // The two filters use the array form and the object form; both end up in the same list.
  const TableExportRequest read = build_table_export_request(
      "c", "db", "orders", "sql",
      options(R"({"filters": [["id", ">", 3], {"column": "name", "operator": "IS NULL"}],
                  "selectedColumns": [], "includeSchema": true})"));
  ASSERT_TRUE(read.filters);
  EXPECT_EQ(read.filters->size(), 2u);
  EXPECT_EQ((*read.filters)[0].op, ">");
  EXPECT_FALSE((*read.filters)[1].value);
  // An empty selection reads as no selection, not as an export of zero columns.
  EXPECT_FALSE(read.selected_columns);
  EXPECT_TRUE(read.include_schema);
  EXPECT_FALSE(build_table_export_request("c", "db", "t", "sql", options(R"({"includeSchema": "yes"})"))
                   .include_schema);
}

TEST(ExportRequests, NarrowingListsThatDoNotReadAreRefused) {
  // The option, and the part of the message that names what could not be read.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"filters": [["id"]]})", R"(["id"])"},
      {R"({"filters": [["id", "="]]})",
       R"(condition ["id","="] cannot be read (invalid length 2, expected struct FilterCondition with 3 elements))"},
      {R"({"filters": [["id", ">", 1], ["name", "IS NULL"]]})", R"(["name","IS NULL"])"},
      {R"({"filters": [["id", ">", 1, 2]]})", R"(["id",">",1,2])"},
      {R"({"filters": [{"column": "id"}]})", "missing field `operator`"},
      {R"({"filters": "id > 3"})", "filters"},
      {R"({"selectedColumns": ["a", 1]})", "selectedColumns"},
      {R"({"selectedColumns": "a"})", "selectedColumns"}};
  // Two elements are refused even for an operator that takes no operand. In the third case ["id",
  // ">", 1] reads, so the message has to name the second condition, ["name","IS NULL"].
  for (const auto& [bad, named] : cases) {
    try {
      build_table_export_request("c", "db", "t", "csv", options(bad));
      // Reached only when the builder accepted the bad option; it records the failure and lets the
      // other cases run.
      ADD_FAILURE() << "read " << bad;
    } catch (const AppError& error) {
      EXPECT_TRUE(error.is(AppErrorKind::VALID_001)) << bad << ": " << error.message();
      EXPECT_NE(error.message().find(named), std::string::npos) << bad << ": " << error.message();
    }
  }
  // A three-element condition with a null value reads as one without a value, as the object form.
  const TableExportRequest read =
      build_table_export_request("c", "db", "t", "csv", options(R"({"filters": [["id", "IS NULL", null]]})"));
  ASSERT_TRUE(read.filters);
  EXPECT_EQ(read.filters->front(), (FilterCondition{"id", "IS NULL", std::nullopt}));
}

TEST(ExportRequests, DatabaseOptions) {
  const DatabaseExportRequest plain = build_database_export_request("c", "shop", std::nullopt);
  EXPECT_EQ(plain.file_path, "shop_dump.sql");
  EXPECT_FALSE(plain.include_tables);
  EXPECT_TRUE(plain.include_data);
  EXPECT_TRUE(plain.include_schema);
  // Unlike selectedColumns, a table list here drops what is not text: ["a", 1, "b"] becomes a and
  // b, and the bare text "a" excludes nothing. The 0 is not a boolean, so includeSchema keeps its
  // default of true.
  const DatabaseExportRequest read = build_database_export_request(
      "c", "shop", options(R"({"includeTables": ["a", 1, "b"], "excludeTables": "a", "includeData": false,
                  "includeSchema": 0, "filePath": 3})"));
  EXPECT_EQ(read.include_tables, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(read.exclude_tables.empty());
  EXPECT_FALSE(read.include_data);
  EXPECT_TRUE(read.include_schema);
  EXPECT_EQ(read.file_path, "shop_dump.sql");
}

TEST(ExportChunkSize, TheSettingHeldWithinBounds) {
  const std::shared_ptr<Storage> storage = Storage::open(":memory:");
  EXPECT_EQ(export_chunk_size(*storage), 1000u);
  // Numbers out of range move to the nearer bound: 50 becomes 100 and 100000 becomes 50000. Text
  // that does not read as a whole number gives 1000, as do "-5" and the value too large to hold,
  // which do not go to a bound. A leading plus is accepted, a leading space is not.
  const std::pair<const char*, std::size_t> cases[] = {
      {"50", 100},   {"100000", 50000}, {"+200", 200}, {" 500", 1000},   {"-5", 1000},
      {"1e3", 1000}, {"", 1000},        {"100", 100},  {"50000", 50000}, {"99999999999999999999999", 1000},
  };
  for (const auto& [text, rows] : cases) {
    {
      // The inner block gives the lock back before export_chunk_size reads the same storage. Each
      // case replaces the value under the one key.
      Storage::Lock lock = storage->lock();
      lock.prepare(
              "INSERT OR REPLACE INTO user_settings (key, value, updated_at) VALUES ('export.chunk_size', "
              "?1, "
              "'2026-01-01 00:00:00')")
          .bind(1, std::string(text))
          .run();
    }
    EXPECT_EQ(export_chunk_size(*storage), rows) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace quillmere::testing
