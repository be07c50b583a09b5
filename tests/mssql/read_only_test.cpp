#include <gtest/gtest.h>

#include "domain/database/query_result.h"
#include "mssql/mssql_peer_fixture.h"
#include "support/error/app_error.h"

using namespace quillmere;
using nlohmann::json;

namespace {

// What the execute path learns of a text: each statement of a batch counts, and a read that
// still changes something (a pass-through row source, a sequence, a lock) is not read-only, so a
// read-only connection refuses it.
TEST(MssqlReadOnly, ClassifiesEveryStatementAndTheReadsThatChangeSomething) {
  SqlServerProvider p{ProviderConnectionConfig{}};
  using K = StatementKind;
  const std::vector<std::tuple<std::string, K, bool>> cases = {
      {"SELECT * FROM t", K::Read, true},
      {"SELECT 1; SELECT 2", K::Read, true},
      {"UPDATE t SET a = 1; UPDATE u SET b = 2", K::Write, false},
      {"SELECT 1; DELETE FROM t", K::Write, false},
      {"UPDATE t SET a = 1; CREATE TABLE x (a int)", K::Ddl, false},
      {"SELECT * FROM OPENROWSET('SQLNCLI', 'x', 'DELETE FROM t')", K::Read, false},
      {"SELECT * FROM openquery(srv, 'DELETE FROM t')", K::Read, false},
      {"SELECT * FROM OPENDATASOURCE('SQLNCLI', 'x').db.dbo.t", K::Read, false},
      {"SELECT NEXT VALUE FOR dbo.seq", K::Read, false},
      {"SELECT next  value /* c */ for dbo.seq", K::Read, false},
      {"SELECT * FROM t WITH (UPDLOCK)", K::Read, false},
      {"SELECT * FROM t WITH (XLOCK, ROWLOCK)", K::Read, false},
      {"SELECT * FROM t WITH (HOLDLOCK)", K::Read, false},
      {"SELECT * FROM t (TABLOCKX)", K::Read, false},
      {"SELECT * FROM t WITH (NOLOCK)", K::Read, true},
      {"SELECT 'OPENROWSET NEXT VALUE FOR UPDLOCK' AS [text]", K::Read, true},
  };
  for (const auto& [sql, kind, read_only] : cases) {
    SCOPED_TRACE(sql);
    const StatementClassification c = p.classify_statement(sql);
    EXPECT_EQ(c.kind, kind);
    EXPECT_EQ(c.is_read_only, read_only);
  }
}

// SQL Server has no read-only session: on a read-only connection every statement runs inside a
// transaction that is rolled back after it, a savepoint inside a transaction already open, so a
// write the classifier missed is undone.
TEST(MssqlReadOnly, EveryStatementOfAReadOnlyConnectionIsRolledBack) {
  MssqlPeerFixture f(
      json{{"rules",
            {rule("IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION", {{"transaction", "rollback"}}),
             rule("SELECT 1\nDELETE FROM t",
                  {{"results", {{{"columns", {{{"name", "x"}, {"type", "int"}}}}, {"rows", {{1}}}}}},
                   {"done_counts", {4}}}),
             rule("SELECT broken", {{"error", {{"number", 208}, {"class", 16}, {"message", "bad"}}}})}}});
  ProviderConnectionConfig config;
  config.read_only = true;
  config.max_connections = 1;
  auto p = f.connect(config);
  const std::size_t before = f.statements().size();
  EXPECT_EQ(p->execute_read("SELECT 1\nDELETE FROM t", {}).rows.size(), 1u);
  EXPECT_THROW(p->execute_read("SELECT broken", {}), AppError);
  EXPECT_EQ(p->execute_write("UPDATE t SET a = 1", {}), 1u);
  p->begin_transaction();
  p->execute_read("SELECT 1", {});
  p->rollback_transaction();
  const auto all = f.statements();
  EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
            (std::vector<std::string>{
                "BEGIN TRANSACTION", "SELECT 1\nDELETE FROM t", "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION",
                "BEGIN TRANSACTION", "SELECT broken", "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION",
                "BEGIN TRANSACTION", "UPDATE t SET a = 1", "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION",
                "BEGIN TRANSACTION", "SAVE TRANSACTION qm_read_only", "SELECT 1",
                "ROLLBACK TRANSACTION qm_read_only", "ROLLBACK"}));
  // The statements ran inside the transaction the bracket opened.
  for (const auto& e : f.events("rpc")) EXPECT_NE(e["descriptor"], "0000000000000000") << e.dump();
  // The connection came back out of its transaction and served them all.
  EXPECT_EQ(f.events("login").size(), 1u);
}

// A page callback that fails leaves the rest of the response on the wire: the connection is
// dropped, which ends its transaction, instead of reading the rest to send the rollback.
TEST(MssqlReadOnly, AFailedPageCallbackDropsTheConnectionInsteadOfRollingBack) {
  json rows = json::array();
  for (int i = 0; i < 300; ++i) rows.push_back({i});
  MssqlPeerFixture f(json{
      {"rules",
       {rule("SELECT many", {{"results", {{{"columns", {{{"name", "n"}, {"type", "int"}}}}, {"rows", rows}}}},
                             {"stall_ms", 20000}})}}});
  ProviderConnectionConfig config;
  config.read_only = true;
  auto p = f.connect(config);
  const std::size_t before = f.statements().size();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(
      p->execute_read_streaming(
          "SELECT many", {}, 100,
          [](const QueryResult&) { throw AppError(AppErrorKind::QUERY_001, "the viewer went away"); },
          std::nullopt),
      AppError);
  // Far below the reply's 20 s stall.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  const auto all = f.statements();
  EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
            (std::vector<std::string>{"BEGIN TRANSACTION", "SELECT many"}));
}

}  // namespace
