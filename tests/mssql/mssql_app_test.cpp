#include <gtest/gtest.h>

#include "providers/database/mssql/mssql_connection_settings.h"
#include "support/process_session.h"
#include "support/test_servers.h"

namespace quillmere::testing {
namespace {

// The connection record of the test server's URL (the scripted TDS peer of scripts/test-servers,
// tests/peers/tds/test-server.json): the catalogue keeps fields, not a connection string.
Json connection_record(const std::string& url) {
  const MssqlConnectionSettings s = parse_mssql_connection_string(url);
  return {{"name", "SQL Server"},
          {"type", "mssql"},
          {"config",
           {{"type", "mssql"},
            {"host", s.host},
            {"port", s.port},
            {"database", s.database.value_or("qm")},
            {"ssl", {{"mode", "disable"}}},
            {"auth", {{"type", "password"}, {"username", *s.user}, {"password", *s.password}}}}}};
}

Json ok(const Json& reply) {
  EXPECT_TRUE(reply.contains("ok")) << reply.dump();
  return reply.value("ok", Json());
}

// The executable as a front end drives it over JSON lines: connect, queries several at a time,
// a page of table rows keyed by the table's primary key, a plan, and input meant to break out of
// the statements.
TEST(MssqlApp, TheExecutableQueriesBrowsesAndExplains) {
  std::string url;
  QM_REQUIRE_TEST_SERVER(url, "QM_TEST_MSSQL_URL");
  QuillmereSession session;
  const Json created = ok(session.request("connections_create", {{"data", connection_record(url)}}));
  const std::string id = created.value("id", "");
  ASSERT_FALSE(id.empty());
  ok(session.request("connections_connect", {{"id", id}}));

  std::vector<int> sent;
  for (int n = 0; n < 8; ++n) {
    sent.push_back(session.send("db_queries_execute",
                                {{"connectionId", id}, {"query", "SELECT id, name FROM dbo.customers"}}));
  }
  for (int n : sent) {
    const Json r = ok(session.reply(n));
    ASSERT_EQ(r["rows"].size(), 3u) << r.dump();
    EXPECT_EQ(r["columns"][1]["name"], "name");
    EXPECT_EQ(r["rows"][2], Json::array({3, "O'Neil"}));
  }

  const Json page = ok(session.request(
      "rows_list",
      {{"connectionId", id}, {"databaseName", "qm"}, {"table", "customers"}, {"page", 1}, {"pageSize", 50}}));
  ASSERT_EQ(page["rows"].size(), 3u) << page.dump();
  // The key the catalogue names, not a guess from column names.
  EXPECT_EQ(page["columns"][0]["primaryKey"], true) << page.dump();
  EXPECT_EQ(page["columns"][1]["primaryKey"], false);
  EXPECT_EQ(page["rowKeys"], Json::array({"1", "2", "3"}));

  const Json plan = ok(session.request(
      "db_queries_explain", {{"connectionId", id}, {"query", "EXPLAIN SELECT id, name FROM dbo.customers"}}));
  EXPECT_EQ(plan["tree"]["label"], "Clustered Index Scan") << plan.dump();

  // Statement text from outside reaches the server as the statement, never spliced into another;
  // a table name stays one bracketed name. The peer knows neither, so both fail as queries.
  const Json injected = session.request(
      "db_queries_execute", {{"connectionId", id}, {"query", "SELECT 1'; DROP TABLE customers --"}});
  ASSERT_TRUE(injected.contains("err")) << injected.dump();
  EXPECT_EQ(injected["err"]["code"], "QUERY_001");
  const Json hostile_table = session.request(
      "rows_list", {{"connectionId", id}, {"databaseName", "qm"}, {"table", "customers]; DROP TABLE x; --"}});
  ASSERT_TRUE(hostile_table.contains("err")) << hostile_table.dump();
  EXPECT_NE(
      hostile_table["err"]["message"].get<std::string>().find("peer has no rule for: SELECT * FROM "
                                                              "[qm].[dbo].[customers]]; DROP TABLE x; --]"),
      std::string::npos)
      << hostile_table.dump();
  const Json missing = session.request("db_queries_execute", {{"connectionId", id}});
  ASSERT_TRUE(missing.contains("err"));

  // Still serving after all of it.
  EXPECT_EQ(
      ok(session.request("db_queries_execute",
                         {{"connectionId", id}, {"query", "SELECT id, name FROM dbo.customers"}}))["rows"]
          .size(),
      3u);
  EXPECT_EQ(session.finish(), 0);
}

}  // namespace
}  // namespace quillmere::testing
