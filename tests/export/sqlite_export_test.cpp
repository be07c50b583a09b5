/*
 * Runs the export commands against a SQLite file that the fixture fills with a three-row table,
 * then compares what lands on disk with exact text. The connection id stored during setup is what
 * the later commands and statements use, so connecting comes first. Most tests go through the
 * command layer, where ok expects success and fail hands back the error. The cancellation test
 * calls the export service itself, because it has to fix the order in which exports and a cancel
 * arrive. Tests of stopped or failing exports also check which files and folders remain.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "export_app.h"
#include "export_test_util.h"
#include "services/export/export_requests.h"
#include "services/export/export_service.h"
#include "services/services.h"
#include "support/expect_app_error.h"

namespace quillmere::testing {
namespace {

// The export commands on a SQLite file of the test's own.
class SqliteExportTest : public ExportApp {
 protected:
  void SetUp() override {
    // The path is kept in a member because the replay test hands the same database file to the
    // sqlite3 shell.
    file_ = (dir_.path() / "shop.db").string();
    const std::string& file = file_;
    id_ =
        connect({{"name", "shop"}, {"type", "sqlite"}, {"config", {{"type", "sqlite"}, {"filePath", file}}}});
    execute(id_, "CREATE TABLE orders (id INTEGER PRIMARY KEY, item TEXT, qty INTEGER)");
    // The comma in 'ink, blue' makes the row depend on the delimiter: it needs quotes in
    // comma-separated output and none when the delimiter is a semicolon.
    execute(id_, "INSERT INTO orders VALUES (1, 'pen', 2), (2, 'ink, blue', 5), (3, 'pad', 1)");
  }

  std::string file_, id_;
};

TEST_F(SqliteExportTest, ATableWithChosenColumnsAndConditions) {
  // The columns are requested as qty, item, the reverse of their order in the table, and the file
  // must follow the request. The filter qty >= 2 keeps pen (2) and ink, blue (5) and drops pad
  // (1).
  ok("exports_table", {{"connectionId", id_},
                       {"databaseName", "main"},
                       {"table", "orders"},
                       {"format", "csv"},
                       {"options",
                        {{"filePath", path("orders.csv")},
                         {"selectedColumns", {"qty", "item"}},
                         {"filters", Json::parse(R"([{"column": "qty", "operator": ">=", "value": 2}])")},
                         {"csvOptions", {{"delimiter", ";"}}}}}});
  EXPECT_EQ(read_file(path("orders.csv")), "qty;item\r\n2;pen\r\n5;ink, blue\r\n");
  const std::vector<Json> progress = events("export://progress");
  // This has to stop the test when no event came, since back() on an empty vector is undefined.
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().value("tableName", ""), "orders");
  // The count covers the rows that passed the filter, 2 of 3, and not the header line.
  EXPECT_EQ(progress.back().value("rowsExported", 0), 2);
}

TEST_F(SqliteExportTest, ADumpInTheSqliteStyle) {
  ok("exports_database",
     {{"connectionId", id_}, {"databaseName", "main"}, {"options", {{"filePath", path("d.sql")}}}});
  const std::string dump = read_file(path("d.sql"));
  EXPECT_NE(
      dump.find(
          "-- Table: orders\n-- Schema for table: orders\nINSERT INTO \"orders\" (\"id\", \"item\", \"qty\") "
          "VALUES\n(1, 'pen', 2),\n(2, 'ink, blue', 5),\n(3, 'pad', 1);\n\n"),
      std::string::npos)
      << dump;
}

TEST_F(SqliteExportTest, AnExportCancelledBeforeItStartsWritesNothing) {
  // The service is called directly so that the test can take admissions before and after the
  // cancel is noted; a command would hide that order.
  ExportService& exports = *app_.handle().try_state<services::Services>()->exports;
  { std::ofstream(path("orders.csv")) << "earlier"; }
  // Two exports arrived, then a cancel that has not run yet, then another export.
  const ExportService::Admission cancelled = exports.admit();
  const ExportService::Admission after = exports.admit();
  // The ticket marks the cancel's place in the order of arrival. Noting it is enough to stop the
  // two admissions taken earlier: both exports below are refused although cancel(ticket) has not
  // run yet.
  const std::uint64_t ticket = exports.note_cancel();
  const ExportService::Admission later = exports.admit();
  // The target lies in a folder that does not exist, so an export that prepared its path before
  // looking at the stop flag would show up as a new folder.
  const TableExportRequest request = build_table_export_request(
      id_, "main", "orders", "csv", std::map<std::string, Json>{{"filePath", path("nested/orders.csv")}});
  for (const ExportService::Admission& stopped : {cancelled, after}) {
    expect_app_error([&] { exports.export_table(request, nullptr, stopped); }, AppErrorKind::QUERY_002,
                     "Query was cancelled");
  }
  // Nothing was touched: not even the missing folder was made.
  EXPECT_EQ(files(), (std::vector<std::string>{"orders.csv"}));
  // The same request succeeds with the later admission, so the refusals above came from the
  // admissions and not from the request.
  exports.export_table(request, nullptr, later);
  // The cancel's run, when it comes, does not stop the export that arrived after it.
  EXPECT_FALSE(exports.cancel(ticket));
  EXPECT_FALSE(later->stop.load());
  EXPECT_TRUE(cancelled->stop.load());
  EXPECT_EQ(read_file(path("nested/orders.csv")),
            "id,item,qty\r\n1,pen,2\r\n2,\"ink, blue\",5\r\n3,pad,1\r\n");
}

TEST_F(SqliteExportTest, AFailingStatementLeavesAnEarlierFileAlone) {
  { std::ofstream(path("keep.json")) << "[]"; }
  // The missing table makes the statement fail while the target already holds a file, so the old
  // content shows whether the export opened its target too early.
  const Json error = fail("exports_query", {{"connectionId", id_},
                                            {"query", "SELECT * FROM missing_table"},
                                            {"databaseName", "main"},
                                            {"format", "json"},
                                            {"options", {{"filePath", path("keep.json")}}}});
  EXPECT_FALSE(error.value("code", "").empty());
  EXPECT_EQ(read_file(path("keep.json")), "[]");
  // The exact listing also catches a partial or temporary file left beside the old one.
  EXPECT_EQ(files(), (std::vector<std::string>{"keep.json"}));
}

TEST_F(SqliteExportTest, AnEmptyDirectoryAtThePathIsReplacedOneWithEntriesIsNot) {
  std::filesystem::create_directories(path("empty.csv"));
  ok("exports_query", {{"connectionId", id_},
                       {"query", "SELECT id FROM orders WHERE id = 1"},
                       {"databaseName", "main"},
                       {"format", "csv"},
                       {"options", {{"filePath", path("empty.csv")}}}});
  EXPECT_EQ(read_file(path("empty.csv")), "id\r\n1\r\n");
  // The inner folder makes full.csv non-empty, so removing it fails with ENOTEMPTY, which is 39 on
  // Linux.
  std::filesystem::create_directories(path("full.csv/inner"));
  const Json error = fail("exports_query", {{"connectionId", id_},
                                            {"query", "SELECT 1"},
                                            {"databaseName", "main"},
                                            {"format", "csv"},
                                            {"options", {{"filePath", path("full.csv")}}}});
  EXPECT_EQ(error.value("code", ""), "EXPORT_001");
  EXPECT_EQ(error.value("message", ""), "Cannot remove directory at export path " + path("full.csv") +
                                            ": Directory not empty (os error 39)");
  // The inner folder must survive: a recursive removal would destroy a user's files.
  EXPECT_TRUE(std::filesystem::is_directory(path("full.csv/inner")));
}

TEST_F(SqliteExportTest, AQueryExportOfAwkwardCellsReplaysWithTheSqliteShell) {
  const std::string columns = " (id INTEGER PRIMARY KEY, t TEXT, b BLOB, f REAL, i INTEGER)";
  execute(id_, "CREATE TABLE src" + columns);
  execute(id_, "CREATE TABLE dst" + columns);
  // Row 1 has a line break, a quote and a backslash in its text, a blob starting with a zero byte,
  // 9e999, which overflows to infinity, and the largest 64-bit integer. Row 2 has empty values,
  // negative infinity and the smallest integer. Row 3 is NULL apart from its id. Row 4 has a
  // character outside the basic plane and the largest finite double.
  execute(
      id_,
      "INSERT INTO src VALUES (1, 'a' || char(13, 10) || 'b''\\', X'00ff275c', 9e999, 9223372036854775807),"
      " (2, '', X'', -9e999, -9223372036854775808), (3, NULL, NULL, NULL, NULL),"
      " (4, char(128512), X'27', 1.7976931348623157e308, 0)");
  // The rows are read from src but the statements name dst, so replaying them fills the empty twin
  // table and leaves the source for comparison.
  ok("exports_query", {{"connectionId", id_},
                       {"query", "SELECT * FROM src ORDER BY id"},
                       {"databaseName", "main"},
                       {"format", "sql"},
                       {"options", {{"filePath", path("src.sql")}, {"sqlTableName", "dst"}}}});
  // With -bail the shell stops at the first failing statement and exits non-zero, which the
  // assertion below reports along with the script.
  const std::string command = "sqlite3 -bail '" + file_ + "' < '" + path("src.sql") + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << read_file(path("src.sql"));
  // IS treats two NULLs as equal; with = the comparison would be NULL and row 3 would drop out of
  // the count. A full match therefore counts 4 rows.
  const Json same =
      execute(id_,
              "SELECT count(*) FROM src s JOIN dst d ON d.id = s.id WHERE s.t IS d.t AND s.b IS d.b "
              "AND s.f IS d.f AND s.i IS d.i AND typeof(s.b) = typeof(d.b)");
  EXPECT_EQ(same["rows"][0][0], 4) << read_file(path("src.sql"));
}

}  // namespace
}  // namespace quillmere::testing
