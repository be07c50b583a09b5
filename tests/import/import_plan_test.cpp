/*
 * Checks the parts of an import that need no database: how rows are split into INSERT statements
 * under each engine's bind limit, and how configs, results and progress are read from and written
 * to JSON. The JSON outputs are compared as dumped text, so member order and left-out members
 * count as well as values.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "services/import/import_batch_writer.h"
#include "services/import/import_records.h"
#include "support/error/app_error.h"
#include "support/expect_app_error.h"
#include "support/json/json_read_error.h"

namespace quillmere::testing {
namespace {

TEST(ImportChunkPlanTest, StatementsPerDialect) {
  struct Case {
    SqlDialect dialect;
    std::size_t rows;
    std::size_t columns;
    std::vector<std::size_t> chunks;
  };
  // A chunk holds as many rows as fit the limit divided by the columns. SQL Server allows 1890
  // parameters, so 10 columns give 189 rows: five chunks make 945 and the sixth takes the
  // remaining 55. SQLite's 29489 gives 2948 rows and then 52. Rows without columns must not divide
  // by zero, None has no limit, and zero rows need no statement.
  const Case cases[] = {
      {SqlDialect::SqlServer, 1000, 10, {189, 189, 189, 189, 189, 55}},
      {SqlDialect::Postgres, 1000, 10, {1000}},
      {SqlDialect::Postgres, 6000, 10, {5898, 102}},
      {SqlDialect::Sqlite, 3000, 10, {2948, 52}},
      {SqlDialect::MySql, 3, 58981, {1, 1, 1}},
      {SqlDialect::Oracle, 2, 0, {2}},
      {SqlDialect::None, 5000, 100000, {5000}},
      {SqlDialect::Postgres, 0, 10, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plan_insert_chunks(c.dialect, c.rows, c.columns), c.chunks)
        << static_cast<int>(c.dialect) << " " << c.rows << "x" << c.columns;
  }
}

TEST(ImportChunkPlanTest, ARowWiderThanTheBindLimitIsRefused) {
  // Splitting cannot help here, because even one row needs 2000 parameters. The SQLite case below
  // is one column over its limit of 29489.
  expect_app_error(
      [] { plan_insert_chunks(SqlDialect::SqlServer, 1000, 2000); }, AppErrorKind::IMPORT_005,
      "A row has 2000 columns, more than the 1890 bind parameters this engine allows per statement");
  expect_app_error(
      [] { plan_insert_chunks(SqlDialect::Sqlite, 1, 29490); }, AppErrorKind::IMPORT_005,
      "A row has 29490 columns, more than the 29489 bind parameters this engine allows per statement");
}

ImportConfig config_of(const std::string& text) { return read_json<ImportConfig>(Json::parse(text)); }

TEST(ImportRecordsTest, ConfigAndOptions) {
  // The format may also come as an object with one member, a null delimiter counts as unset, and
  // unknown members such as "extra" are ignored. hasHeader and skipErrors are left out, so their
  // defaults true and false show.
  const ImportConfig config = config_of(
      R"({"connectionId":"c","tableName":"t","filePath":"f","format":{"json":null},"options":{"delimiter":null,"batchSize":5,"onConflict":"update"},"extra":1})");
  EXPECT_EQ(config.format, ImportFormat::Json);
  EXPECT_TRUE(config.options.has_header);
  EXPECT_FALSE(config.options.skip_errors);
  EXPECT_EQ(config.options.delimiter, std::nullopt);
  EXPECT_EQ(config.options.batch_size, 5u);
  EXPECT_EQ(config.options.on_conflict, OnConflict::Update);
  EXPECT_EQ(config.database, std::nullopt);

  // Format names are case-sensitive. The two flags may be absent but not null, a batch size must
  // be a whole number of at least zero, and "options" itself is required.
  const char* refused[] = {
      R"({"connectionId":"c","tableName":"t","filePath":"f","format":"JSON","options":{}})",
      R"({"connectionId":"c","tableName":"t","filePath":"f","format":"csv","options":{"hasHeader":null}})",
      R"({"connectionId":"c","tableName":"t","filePath":"f","format":"csv","options":{"skipErrors":null}})",
      R"({"connectionId":"c","tableName":"t","filePath":"f","format":"csv","options":{"batchSize":-1}})",
      R"({"connectionId":"c","tableName":"t","filePath":"f","format":"csv","options":{"batchSize":1.5}})",
      R"({"connectionId":"c","tableName":"t","filePath":"f","format":"csv"})",
  };
  for (const char* text : refused) EXPECT_THROW(config_of(text), JsonReadError) << text;
}

TEST(ImportRecordsTest, ResultAndProgressJson) {
  FileImportResult result;
  result.rows_imported = 2;
  // An error without a column leaves the member out instead of writing null.
  result.errors.push_back({3, std::nullopt, "bad"});
  result.errors.push_back({4, "c", "worse"});
  EXPECT_EQ(file_import_result_to_json(result).dump(),
            R"({"success":false,"rowsImported":2,"rowsSkipped":0,"errors":[{"row":3,"error":"bad"},)"
            R"({"row":4,"column":"c","error":"worse"}],"duration":0,"wasCancelled":false})");
  // An unknown total is written as null, while an unknown statement count is left out.
  EXPECT_EQ(import_progress_to_json({1, 2, std::nullopt, std::nullopt}).dump(),
            R"({"rowsImported":1,"rowsFailed":2,"totalRows":null})");
  EXPECT_EQ(import_progress_to_json({1, 0, 3, 3}).dump(),
            R"({"rowsImported":1,"rowsFailed":0,"totalRows":3,"statementsExecuted":3})");
}

}  // namespace
}  // namespace quillmere::testing
