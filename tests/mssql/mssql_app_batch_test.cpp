#include <gtest/gtest.h>

#include <thread>

#include "mssql/mssql_peer_fixture.h"
#include "support/process_session.h"
#include "support/tds_peer_connection_config.h"

namespace quillmere::testing {
namespace {

using nlohmann::json;

Json record(const std::string& name, std::uint16_t port, bool read_only) {
  return {{"name", name},
          {"type", "mssql"},
          {"readOnly", read_only},
          {"config", tds_peer_connection_config(port)}};
}

std::string connect(QuillmereSession& session, const Json& data) {
  const Json created = session.request("connections_create", {{"data", data}});
  const std::string id = created["ok"].value("id", "");
  EXPECT_FALSE(id.empty()) << created.dump();
  EXPECT_TRUE(session.request("connections_connect", {{"id", id}}).contains("ok"));
  return id;
}

// The executable as a front end drives it: two writes in one text report both counts, a query
// a derived table would refuse is answered, and a read-only connection refuses the reads that
// change something before they reach the server.
TEST(MssqlApp, BatchesUnwrappableReadsAndReadOnlyForms) {
  MssqlPeerFixture f(
      json{{"rules",
            {rule("UPDATE t SET a = 1; UPDATE u SET b = 2", {{"done_counts", {3, 4}}}),
             rule("SELECT COUNT(*) FROM dbo.t",
                  {{"results", {{{"columns", {{{"name", ""}, {"type", "int"}}}}, {"rows", {{7}}}}}}})}}});
  QuillmereSession session;
  const std::string id = connect(session, record("rw", f.peer->port(), false));

  const Json writes = session.request(
      "db_queries_execute", {{"connectionId", id}, {"query", "UPDATE t SET a = 1; UPDATE u SET b = 2"}});
  ASSERT_TRUE(writes.contains("ok")) << writes.dump();
  EXPECT_EQ(writes["ok"]["totalRows"], 7) << writes.dump();
  EXPECT_EQ(writes["ok"]["kind"], "write") << writes.dump();

  const Json count =
      session.request("db_queries_execute", {{"connectionId", id}, {"query", "SELECT COUNT(*) FROM dbo.t"}});
  ASSERT_TRUE(count.contains("ok")) << count.dump();
  EXPECT_EQ(count["ok"]["rows"], Json::array({Json::array({7})})) << count.dump();

  const std::size_t sent = f.statements().size();
  const std::string ro = connect(session, record("ro", f.peer->port(), true));
  for (const char* sql :
       {"SELECT * FROM OPENROWSET('SQLNCLI', 'x', 'DELETE FROM t')",
        "SELECT * FROM OPENQUERY(srv, 'DELETE FROM t')",
        "SELECT * FROM OPENDATASOURCE('SQLNCLI', 'x').db.dbo.t", "SELECT NEXT VALUE FOR dbo.seq",
        "SELECT * FROM t WITH (UPDLOCK)", "UPDATE t SET a = 1; UPDATE u SET b = 2"}) {
    SCOPED_TRACE(sql);
    const Json refused = session.request("db_queries_execute", {{"connectionId", ro}, {"query", sql}});
    ASSERT_TRUE(refused.contains("err")) << refused.dump();
    EXPECT_EQ(refused["err"]["code"], "QUERY_010") << refused.dump();
  }
  // Nothing but the connections' proofs and liveness probes reached the server since.
  const auto after = f.statements();
  for (auto it = after.begin() + static_cast<std::ptrdiff_t>(sent); it != after.end(); ++it)
    EXPECT_EQ(*it, "SELECT 1");
  EXPECT_EQ(session.finish(), 0);
}

// A cancel of a running batch through the executable: the statement's answer keeps the
// engine's text and context (work before the cancel may be committed), and the cancel's report
// agrees with it.
TEST(MssqlApp, ACancelledBatchAnswersWithTheEnginesTextAndContext) {
  const std::string sql = "UPDATE slow SET a = 1; UPDATE slow SET b = 2";
  MssqlPeerFixture f(json{{"rules", {rule(sql, {{"stall_ms", 20000}, {"attention", "ack"}})}}});
  QuillmereSession session;
  const std::string id = connect(session, record("rw", f.peer->port(), false));
  const int running = session.send("db_queries_execute",
                                   {{"connectionId", id}, {"query", sql}, {"options", {{"queryId", "q"}}}});
  bool sent = false;
  for (int i = 0; i < 500 && !sent; ++i) {
    for (const auto& e : f.events("rpc")) sent = sent || e["params"][0].value("value", "") == sql;
    if (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(sent);
  const Json report = session.request("db_queries_cancel", {{"queryId", "q"}});
  ASSERT_TRUE(report.contains("ok")) << report.dump();
  EXPECT_EQ(report["ok"]["outcome"], "confirmed") << report.dump();
  EXPECT_EQ(report["ok"]["partialExecutionPossible"], true) << report.dump();
  const Json answer = session.reply(running);
  ASSERT_TRUE(answer.contains("err")) << answer.dump();
  EXPECT_EQ(answer["err"]["code"], "QUERY_002");
  EXPECT_EQ(
      answer["err"]["message"],
      "Query cancelled; work that completed before the cancel (an earlier statement in this batch, or a "
      "procedure it called) may already be committed")
      << answer.dump();
  EXPECT_EQ(answer["err"]["context"]["partial_execution_possible"], "1") << answer.dump();
  EXPECT_EQ(session.finish(), 0);
}

}  // namespace
}  // namespace quillmere::testing
