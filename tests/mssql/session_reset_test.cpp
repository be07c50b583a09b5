#include <gtest/gtest.h>

#include "domain/database/query_result.h"
#include "mssql/mssql_peer_fixture.h"

using namespace quillmere;
using nlohmann::json;

namespace {

// The peer keeps a session value that SET changes and a read reports, as a server's session does,
// until a request asks for a reset.
MssqlPeerFixture session_peer() {
  return MssqlPeerFixture(
      json{{"rules",
            {rule("SET LANGUAGE Deutsch",
                  {{"session_set", {{"language", "Deutsch"}}}, {"done_counts", json::array()}}),
             rule("SELECT @@LANGUAGE AS v", {{"session_read", "language"}, {"default", "us_english"}})}}});
}

// The pool's one connection, borrowed again and again: each request after the first on a
// borrowed connection asks the server to reset the session, so a SET made by one command is not
// seen by the next; a fresh connection has nothing to reset.
TEST(MssqlSessionReset, APooledConnectionComesBackWithoutTheLastUsersSession) {
  MssqlPeerFixture f = session_peer();
  ProviderConnectionConfig config;
  config.min_connections = 1;
  config.max_connections = 1;
  auto p = f.connect(config);
  const auto language = [&] { return p->execute_read("SELECT @@LANGUAGE AS v", {}).rows.cell_json(0, 0); };
  EXPECT_EQ(language(), "us_english");
  p->execute_write("SET LANGUAGE Deutsch", {});
  EXPECT_EQ(language(), "us_english");
  p->execute_read_tracked(QueryId("q"), "SET LANGUAGE Deutsch", {});
  EXPECT_EQ(language(), "us_english");

  std::vector<std::pair<std::string, bool>> requests;
  for (const json& e : f.peer->transcript()) {
    const std::string kind = e.value("event", "");
    if (kind != "batch" && kind != "rpc") continue;
    const std::string text = kind == "batch" ? e.value("text", "") : e["params"][0].value("value", "");
    requests.emplace_back(text, e.value("reset_connection", false));
  }
  const std::vector<std::pair<std::string, bool>> expected = {
      {"SELECT 1", false},  // the first request of a new connection
      {"SELECT @@LANGUAGE AS v", true},
      {"SET LANGUAGE Deutsch", true},
      {"SELECT @@LANGUAGE AS v", true},
      {"SET LANGUAGE Deutsch", true},
      {"SELECT @@LANGUAGE AS v", true},
  };
  EXPECT_EQ(requests, expected);
}

// Inside a transaction the session is the transaction's own: no reset until it ends.
TEST(MssqlSessionReset, ATransactionKeepsItsSessionUntilItEnds) {
  MssqlPeerFixture f = session_peer();
  ProviderConnectionConfig config;
  config.min_connections = 1;
  config.max_connections = 1;
  auto p = f.connect(config);
  p->begin_transaction();
  p->execute_write("SET LANGUAGE Deutsch", {});
  EXPECT_EQ(p->execute_read("SELECT @@LANGUAGE AS v", {}).rows.cell_json(0, 0), "Deutsch");
  p->rollback_transaction();
  EXPECT_EQ(p->execute_read("SELECT @@LANGUAGE AS v", {}).rows.cell_json(0, 0), "us_english");
}

}  // namespace
