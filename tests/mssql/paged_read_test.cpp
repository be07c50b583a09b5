#include <gtest/gtest.h>

#include "domain/database/query_result.h"
#include "mssql/mssql_peer_fixture.h"

using namespace quillmere;
using nlohmann::json;

namespace {

json ids(int count) {
  json rows = json::array();
  for (int i = 1; i <= count; ++i) rows.push_back({i, i * 10});
  return {{"results",
           {{{"columns", {{{"name", "id"}, {"type", "int"}}, {{"name", "id"}, {"type", "int"}}}},
             {"rows", rows}}}}};
}

// A statement a derived table would refuse runs as written: the page is taken from its rows, a
// row beyond the page stops the reading and the rest is cancelled with an attention, and the
// page says so. The connection serves the next statement.
TEST(MssqlPagedRead, AStatementThatCannotBeWrappedIsReadThroughItsPage) {
  const std::string join = "SELECT a.id, b.id FROM a JOIN b ON a.k = b.k";
  MssqlPeerFixture f(
      json{{"rules",
            {rule(join, ids(6)),
             rule("SELECT COUNT(*) FROM dbo.t;",
                  {{"results", {{{"columns", {{{"name", ""}, {"type", "int"}}}}, {"rows", {{7}}}}}}})}}});
  ProviderConnectionConfig one;
  one.max_connections = 1;
  auto p = f.connect(one);

  const QueryResult page = p->execute_read_with_pagination(join, {}, 2, 1);
  ASSERT_EQ(page.rows.size(), 2u);
  EXPECT_EQ(page.rows.cell_json(0, 0), 2);
  EXPECT_EQ(page.rows.cell_json(1, 1), 30);
  ASSERT_EQ(page.warnings.size(), 1u);
  EXPECT_NE(page.warnings[0].find("cannot be paged by the server"), std::string::npos);
  EXPECT_EQ(f.events("attention").size(), 1u);

  // The whole statement fits in the page: read to its end, nothing cancelled, nothing said.
  const QueryResult count = p->execute_read_with_pagination("SELECT COUNT(*) FROM dbo.t;", {}, 50, 0);
  ASSERT_EQ(count.rows.size(), 1u);
  EXPECT_EQ(count.rows.cell_json(0, 0), 7);
  EXPECT_TRUE(count.warnings.empty());
  EXPECT_EQ(f.events("attention").size(), 1u);

  const QueryResult last = p->execute_read_with_pagination(join, {}, 50, 4);
  ASSERT_EQ(last.rows.size(), 2u);
  EXPECT_EQ(last.rows.cell_json(1, 0), 6);
  EXPECT_TRUE(last.warnings.empty());

  // Sent as written, every time, on the one connection.
  EXPECT_EQ(f.statements(),
            (std::vector<std::string>{"SELECT 1", join, "SELECT COUNT(*) FROM dbo.t;", join}));
  EXPECT_EQ(f.events("login").size(), 1u);
}

}  // namespace
