#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "mssql_peer_fixture.h"
#include "providers/database/mssql/mssql_connection_settings.h"
#include "support/process_session.h"
#include "support/tds_peer_connection_config.h"
#include "support/temp_dir.h"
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

// Saves `record` through `session` and connects it; answers the connection's id.
std::string create_and_connect(QuillmereSession& session, const Json& record) {
  const std::string id = ok(session.request("connections_create", {{"data", record}})).value("id", "");
  EXPECT_FALSE(id.empty()) << "connections_create answered no id";
  ok(session.request("connections_connect", {{"id", id}}));
  return id;
}

// The same for the connection to `f`'s peer, database "qm", with `options` (when not null) as the
// record's connection options.
std::string connect_to_peer(QuillmereSession& session, const MssqlPeerFixture& f,
                            const Json& options = nullptr) {
  Json record = connection_record("sqlserver://qm:qmpass@127.0.0.1:" + std::to_string(f.peer->port()) +
                                  ";database=qm?encrypt=off");
  if (!options.is_null()) record["config"]["options"] = options;
  return create_and_connect(session, record);
}

// The executable as a front end drives it over JSON lines: connect, queries several at a time,
// a page of table rows keyed by the table's primary key, a plan, and input meant to break out of
// the statements.
TEST(MssqlApp, TheExecutableQueriesBrowsesAndExplains) {
  std::string url;
  QM_REQUIRE_TEST_SERVER(url, "QM_TEST_MSSQL_URL");
  QuillmereSession session;
  const std::string id = create_and_connect(session, connection_record(url));
  ASSERT_FALSE(id.empty());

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

// A row page and a cell edit are the core's own statements: a server that answers them with
// silence (not one byte) is given up at the connection's reply deadline, and the next command
// works on a fresh connection.
TEST(MssqlApp, ARowPageAndACellEditOnASilentServerEndAtTheReplyDeadline) {
  const Json silent = {{"results", {{{"columns", {{{"name", "id"}, {"type", "int"}}}}, {"rows", {{1}}}}}},
                       {"delay_ms", 20000}};
  Json page_rule = silent;
  page_rule["prefix"] = "SELECT * FROM [qm].[dbo].[silent]";
  Json update_rule = silent;
  update_rule["prefix"] = "UPDATE [silent]";
  MssqlPeerFixture f(
      Json{{"rules",
            {page_rule,
             update_rule,
             {{"prefix", "SELECT c.name FROM sys.objects o JOIN sys.schemas s"},
              {"results",
               {{{"columns", {{{"name", "name"}, {"type", "nvarchar(128)"}}}}, {"rows", {{"id"}}}}}}}}}});
  QuillmereSession session;
  const std::string id = connect_to_peer(session, f, {{"serverReplyDeadlineMs", 1500}});
  const std::vector<std::pair<std::string, Json>> cases = {
      {"rows_list",
       {{"connectionId", id}, {"databaseName", "qm"}, {"table", "silent"}, {"page", 1}, {"pageSize", 10}}},
      {"rows_update_cell",
       {{"connectionId", id},
        {"table", "silent"},
        {"rowId", 1},
        {"column", "id"},
        {"newValue", 2},
        {"databaseType", "mssql"}}},
  };
  for (const auto& [command, args] : cases) {
    const auto asked = std::chrono::steady_clock::now();
    const Json reply = session.request(command, args, 60);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(15)) << command;
    ASSERT_TRUE(reply.contains("err")) << command << ": " << reply.dump();
    EXPECT_EQ(reply["err"].value("code", ""), "CONN_011") << command << ": " << reply.dump();
    EXPECT_NE(reply.dump().find("no response for 1.5 s"), std::string::npos) << reply.dump();
    EXPECT_EQ(
        ok(session.request("db_queries_execute", {{"connectionId", id}, {"query", "SELECT 1"}}))["rows"],
        Json::array({Json::array({1})}))
        << command;
  }
}

// A statement the server never answers, cancelled through the executable: the cancel's answer and
// the statement's agree (requested, confirmed or unconfirmed: QUERY_002; too_late would leave the
// statement's own answer), for the editor's statement and for an export's read, whether the server
// acknowledges the attention or never does.
TEST(MssqlApp, ACancelOfAStalledStatementAgreesWithItsAnswer) {
  for (const char* attention : {"ack", "never"}) {
    SCOPED_TRACE(attention);
    MssqlPeerFixture f(
        Json{{"rules",
              {{{"match", "SELECT slow"}, {"stall_ms", 20000}, {"attention", attention}},
               {{"match", "SELECT 1"},
                {"results", {{{"columns", {{{"name", "x"}, {"type", "int"}}}}, {"rows", {{1}}}}}}}}}});
    QuillmereSession session;
    const std::string id = connect_to_peer(session, f);
    const auto agree = [&](const Json& report, const Json& answer) {
      const std::string outcome = report.is_object() ? report.value("outcome", "") : "null";
      if (outcome == "requested" || outcome == "confirmed" || outcome == "unconfirmed") {
        ASSERT_TRUE(answer.contains("err")) << report.dump() << ": " << answer.dump();
        EXPECT_EQ(answer["err"]["code"], "QUERY_002") << answer.dump();
      } else {
        ADD_FAILURE() << "the cancel answered " << report.dump() << " while the statement answered "
                      << answer.dump();
      }
    };
    // Each cancel goes once the server has the statement.
    const auto sent = [&](std::size_t times) {
      for (int i = 0; i < 200; ++i) {
        const std::vector<std::string> statements = f.statements();
        if (std::count(statements.begin(), statements.end(), "SELECT slow") >= static_cast<long>(times))
          return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      ADD_FAILURE() << "the peer never received the statement";
    };
    const int running =
        session.send("db_queries_execute",
                     {{"connectionId", id}, {"query", "SELECT slow"}, {"options", {{"queryId", "q-slow"}}}});
    sent(1);
    const Json cancelled = ok(session.request("db_queries_cancel", {{"queryId", "q-slow"}}));
    agree(cancelled, session.reply(running, 60));

    TempDir dir;
    const int exporting =
        session.send("exports_query", {{"connectionId", id},
                                       {"query", "SELECT slow"},
                                       {"databaseName", "qm"},
                                       {"format", "csv"},
                                       {"options", {{"filePath", (dir.path() / "x.csv").string()}}}});
    sent(2);
    const Json export_cancelled = ok(session.request("exports_cancel", Json::object()));
    agree(export_cancelled, session.reply(exporting, 60));
    EXPECT_EQ(
        ok(session.request("db_queries_execute", {{"connectionId", id}, {"query", "SELECT 1"}}))["rows"],
        Json::array({Json::array({1})}));
    EXPECT_EQ(session.finish(), 0);
  }
}

// Beside a statement the server never answers (nor its attention), the core's own reads answer
// without waiting for it (a browse, the health check), and a delete of the connection answers
// within the cancel bound and ends the statement and the one waiting behind it.
TEST(MssqlApp, BesideAStalledStatementCoreReadsAndADeleteAnswerAtOnce) {
  Json rules =
      Json::array({{{"match", "SELECT slow"}, {"stall_ms", 60000}, {"attention", "never"}},
                   {{"match", "SELECT 1"},
                    {"results", {{{"columns", {{{"name", "x"}, {"type", "int"}}}}, {"rows", {{1}}}}}}}});
  for (const Json& rule : tds_peer_table_listing_rules()) rules.push_back(rule);
  MssqlPeerFixture f(Json{{"rules", rules}});
  QuillmereSession session;
  const std::string id = connect_to_peer(session, f, {{"serverReplyDeadlineMs", 1500}});
  const int running =
      session.send("db_queries_execute",
                   {{"connectionId", id}, {"query", "SELECT slow"}, {"options", {{"queryId", "q-slow"}}}});
  const auto received = [&] {
    const std::vector<std::string> statements = f.statements();
    return std::find(statements.begin(), statements.end(), "SELECT slow") != statements.end();
  };
  for (int i = 0; i < 200 && !received(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(received()) << "the peer never received the statement";
  const std::vector<std::pair<std::string, Json>> reads = {
      {"tables_list", {{"connectionId", id}, {"database", "qm"}}},
      {"connections_is_healthy", {{"connectionId", id}}},
  };
  for (const auto& [command, args] : reads) {
    const auto asked = std::chrono::steady_clock::now();
    const Json reply = session.request(command, args, 60);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(15)) << command;
    EXPECT_TRUE(reply.contains("ok")) << command << ": " << reply.dump();
  }
  // The user's next statement waits behind the first; the delete ends both. The delete is sent once
  // the second is known to wait: sent sooner, the second may only arrive after the delete has let
  // the first go, and run.
  const int waiting =
      session.send("db_queries_execute",
                   {{"connectionId", id}, {"query", "SELECT 1"}, {"options", {{"queryId", "q-next"}}}});
  const auto listed = [&] {
    const Json active = session.request("db_queries_list_active", Json::object()).value("ok", Json::array());
    return std::find(active.begin(), active.end(), Json("q-next")) != active.end();
  };
  for (int i = 0; i < 200 && !listed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(listed()) << "the second statement never showed as active";
  const auto asked = std::chrono::steady_clock::now();
  ok(session.request("connections_delete", {{"id", id}}, 60));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(15));
  for (const int statement : {running, waiting}) {
    const Json answer = session.reply(statement, 60);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(15));
    EXPECT_TRUE(answer.contains("err")) << answer.dump();
  }
  EXPECT_EQ(session.finish(), 0);
}

// A disconnect or delete while the server holds back its answer to the login's first packet
// answers at once and ends the connect well before its own 10 s limit: the connect answers that
// the connection is gone (CONN_008 after a disconnect, RES_001 after a delete).
TEST(MssqlApp, ADisconnectOrDeleteEndsALoginTheServerHoldsBack) {
  MssqlPeerFixture f(Json{{"prelogin", {{"encryption", "not_supported"}, {"stall_ms", 60000}}}});
  Json record = connection_record("sqlserver://qm:qmpass@127.0.0.1:" + std::to_string(f.peer->port()) +
                                  ";database=qm?encrypt=off");
  QuillmereSession session;
  for (const auto& [ending, code] :
       {std::pair{"connections_disconnect", "CONN_008"}, std::pair{"connections_delete", "RES_001"}}) {
    SCOPED_TRACE(ending);
    record["name"] = std::string("Held back login, ") + ending;
    const std::string id = ok(session.request("connections_create", {{"data", record}})).value("id", "");
    const int connecting = session.send("connections_connect", {{"id", id}});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the login waits on the peer
    ok(session.request(ending, {{"id", id}}, 5));
    const Json connected = session.reply(connecting, 5);
    ASSERT_TRUE(connected.contains("err")) << connected.dump();
    EXPECT_EQ(connected["err"].value("code", ""), code) << connected.dump();
  }
  EXPECT_EQ(session.finish(), 0);
}

// A SQL export writes each time and decimal in the form the server's string conversion reads
// back: at most 7 fractional digits (3 for datetime), and a scale-0 decimal without a fraction.
TEST(MssqlApp, ASqlExportWritesTimesAndDecimalsTheServerReadsBack) {
  const std::string nines(38, '9');
  MssqlPeerFixture f(Json{{"rules",
                           {{{"prefix", "SELECT * FROM edges"},
                             {"results",
                              {{{"columns",
                                 {{{"name", "d2"}, {"type", "datetime2"}},
                                  {{"name", "off"}, {"type", "datetimeoffset"}},
                                  {{"name", "t"}, {"type", "time"}},
                                  {{"name", "dt"}, {"type", "datetime"}},
                                  {{"name", "big"}, {"type", "decimal(38,0)"}},
                                  {{"name", "cents"}, {"type", "decimal(10,2)"}}}},
                                {"rows",
                                 {{"9999-12-31 23:59:59.9999999", "2024-01-01 12:00:00.1234567 +02:00",
                                   "23:59:59.9999999", "2024-03-05 23:59:59.997", nines, "-0.50"}}}}}}}}}});
  QuillmereSession session;
  const std::string id = connect_to_peer(session, f);
  TempDir dir;
  const std::string path = (dir.path() / "edges.sql").string();
  ok(session.request("exports_query", {{"connectionId", id},
                                       {"query", "SELECT * FROM edges"},
                                       {"databaseName", "qm"},
                                       {"format", "sql"},
                                       {"options", {{"filePath", path}, {"sqlTableName", "dst"}}}}));
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "INSERT INTO [dst] ([d2], [off], [t], [dt], [big], [cents]) VALUES\n"
            "('9999-12-31 23:59:59.9999999', '2024-01-01T12:00:00.1234567+02:00', '23:59:59.9999999', "
            "'2024-03-05 23:59:59.997', " +
                nines + ", -0.50);\n");
  EXPECT_EQ(session.finish(), 0);
}

}  // namespace
}  // namespace quillmere::testing
