#include <gtest/gtest.h>

#include <thread>

#include "domain/database/query_result.h"
#include "mssql/mssql_peer_fixture.h"
#include "support/error/app_error.h"

using namespace quillmere;
using nlohmann::json;

namespace {

json rows_result(int count) {
  json rows = json::array();
  for (int i = 0; i < count; ++i) rows.push_back({i});
  return {{"results", {{{"columns", {{{"name", "n"}, {"type", "int"}}}}, {"rows", rows}}}}};
}

std::vector<std::size_t> page_sizes(SqlServerProvider& p, const std::string& sql, std::size_t chunk,
                                    std::vector<QueryResult>* pages = nullptr) {
  std::vector<std::size_t> sizes;
  p.execute_read_streaming(
      sql, {}, chunk,
      [&](QueryResult page) {
        sizes.push_back(page.rows.size());
        EXPECT_EQ(page.columns.size(), 1u);
        if (pages) pages->push_back(std::move(page));
      },
      std::nullopt);
  return sizes;
}

TEST(MssqlStream, PagesGrowAndTheEndAlwaysShowsTheColumns) {
  MssqlPeerFixture f(
      json{{"rules",
            {rule("SELECT n FROM r130", rows_result(130)), rule("SELECT n FROM r25", rows_result(25)),
             rule("SELECT n FROM r1000", rows_result(1000))}}});
  auto p = f.connect();
  EXPECT_EQ(page_sizes(*p, "SELECT n FROM r130", 1000), (std::vector<std::size_t>{25, 100, 5}));
  std::vector<QueryResult> pages;
  EXPECT_EQ(page_sizes(*p, "SELECT n FROM r25", 25, &pages), (std::vector<std::size_t>{25, 0}));
  EXPECT_EQ(pages[1].page, 1u);
  EXPECT_EQ(pages[1].total_rows, 0u);
  EXPECT_EQ(pages[0].rows.cell_json(24, 0), 24);
  p->begin_transaction();
  EXPECT_EQ(page_sizes(*p, "SELECT n FROM r1000", 100), (std::vector<std::size_t>{1000}));
  p->commit_transaction();
}

TEST(MssqlStream, AThrowingCallbackCancelsTheRestInTheBackground) {
  json slow = rows_result(30);
  slow["stall_ms"] = 20000;
  slow["attention"] = "ack";
  MssqlPeerFixture f(json{{"rules", {rule("SELECT n FROM slow", slow)}}});
  auto p = f.connect();
  try {
    p->execute_read_streaming(
        "SELECT n FROM slow", {}, 1000,
        [](QueryResult) { throw AppError(AppErrorKind::EXPORT_001, "disk full"); }, QueryId("s"));
    FAIL() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.message(), "disk full");
  }
  for (int i = 0; i < 200 && f.events("attention").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(f.events("attention").size(), 1u);
  // The connection never comes back: the next statement logs in again.
  p->execute_write("UPDATE t SET a = 1", {});
  EXPECT_GE(f.events("login").size(), 2u);
}

}  // namespace
