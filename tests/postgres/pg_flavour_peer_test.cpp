/*
 * Checks how the provider behaves for PostgreSQL, CockroachDB and Redshift without a real server,
 * by talking to a scripted PgWirePeer. Each test gives the peer rules that pair a pattern in the
 * statement with columns, rows, errors or a delay, then connects a provider of the chosen flavour
 * to it. What the provider returns is checked directly, and what it sent is checked through the
 * peer's log. The peer is declared before the provider in each test, so it outlives the
 * connections made to it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "domain/database/cancel_report.h"
#include "domain/database/explain_result.h"
#include "domain/database/query_result.h"
#include "domain/database/typed_param.h"
#include "pg_wire_peer.h"
#include "providers/database/postgres/postgres_provider.h"
#include "support/expect_app_error.h"
#include "support/result_rows_json.h"

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using testing::expect_app_error;

// The whole log line has to be equal, so a statement sent with any extra word does not count.
bool logged(const testing::PgWirePeer& peer, const std::string& line) {
  const auto lines = peer.log();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::unique_ptr<PostgresProvider> connect(const testing::PgWirePeer& peer, PostgresFlavor flavor) {
  auto provider = std::make_unique<PostgresProvider>(ProviderConnectionConfig{});
  provider->set_flavor(flavor);
  provider->connect(peer.url());
  return provider;
}

Json script(Json rules) {
  Json value = Json::object();
  value["rules"] = std::move(rules);
  return value;
}

// The pattern is anchored at the start and matches both EXPLAIN and EXPLAIN ANALYZE; which of the
// two was sent is told by the log.
const Json kPlanLines = Json::parse(R"([
  {"match": "^EXPLAIN", "columns": [["info", 25]], "rows": [["distribution: local"], ["• scan"]]}
])");

TEST(PgFlavourPeer, CockroachExplainsAsTextLines) {
  testing::PgWirePeer peer(script(kPlanLines));
  auto provider = connect(peer, PostgresFlavor::CockroachDB);
  const ExplainResult plan = provider->explain_analyze("EXPLAIN SELECT 1");
  EXPECT_EQ(plan.format, ExplainFormat::Text);
  EXPECT_EQ(plan.raw, "distribution: local\n\u2022 scan");
  EXPECT_FALSE(plan.tree);
  EXPECT_EQ(plan.query, "EXPLAIN SELECT 1");
  // The caller's own EXPLAIN is replaced, not doubled: EXPLAIN SELECT 1 goes out as EXPLAIN
  // ANALYZE SELECT 1, while the result's query keeps the text as given.
  EXPECT_TRUE(logged(peer, "execute EXPLAIN ANALYZE SELECT 1"));
}

TEST(PgFlavourPeer, RedshiftOnlyEstimates) {
  testing::PgWirePeer peer(script(kPlanLines));
  auto provider = connect(peer, PostgresFlavor::Redshift);
  // Even the analyzing call goes out as a plain EXPLAIN here, so SELECT 2 is planned but not run.
  provider->explain_analyze("SELECT 2");
  provider->explain("SELECT 3");
  EXPECT_TRUE(logged(peer, "execute EXPLAIN SELECT 2"));
  EXPECT_TRUE(logged(peer, "execute EXPLAIN SELECT 3"));
}

// CockroachDB names its own source file and routine in the stale-plan error, and these must be
// recognised as well as PostgreSQL's. The rule holds one error, so the first execution fails and
// the second gets the row.
TEST(PgFlavourPeer, CockroachStalePlanIsRetriedAfterClearingTheCache) {
  testing::PgWirePeer peer(script(Json::parse(R"([
    {"match": "FROM t", "columns": [["a", 23], ["b", 25]], "rows": [[1, "x"]],
     "errors": [{"C": "0A000", "M": "cached plan must not change result type",
                 "F": "plan_opt.go", "R": "runExecBuilder"}]}
  ])")));
  auto provider = connect(peer, PostgresFlavor::CockroachDB);
  const QueryResult result = provider->execute_read("SELECT * FROM t", {});
  ASSERT_EQ(result.rows.size(), 1u);
  EXPECT_EQ(testing::row_json(result.rows, 0), Json::parse(R"([1,"x"])"));
  EXPECT_TRUE(logged(peer, "query DEALLOCATE ALL"));
}

std::size_t count(const testing::PgWirePeer& peer, const std::string& line) {
  const auto lines = peer.log();
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// One stale-plan error as PostgreSQL reports it, spliced into the rules below. Each copy in an
// errors list fails one execution; once they are used up the rule answers with its rows.
const std::string kStale = R"({"C": "0A000", "M": "cached plan must not change result type",
                              "F": "plancache.c", "R": "RevalidateCachedQuery"})";

TEST(PgFlavourPeer, StalePlanRetryIsOnceAndOnlyForReadOnlyText) {
  testing::PgWirePeer peer(script(Json::parse(R"([
    {"match": "RETURNING", "columns": [["id", 23]], "rows": [[1]], "errors": [)" +
                                              kStale + R"(]},
    {"match": "twice", "columns": [["x", 23]], "rows": [[1]],
     "errors": [)" + kStale + "," + kStale + R"(]},
    {"match": "stream", "columns": [["x", 23]], "rows": [[1], [2]], "errors": [)" +
                                              kStale + R"(]}
  ])")));
  auto provider = connect(peer, PostgresFlavor::PostgreSQL);
  // Not read-only: the cache is cleared, the statement is not run again.
  expect_app_error([&] { provider->execute_read("INSERT INTO t VALUES (1) RETURNING id", {}); },
                   AppErrorKind::QUERY_001,
                   "Query execution failed: cached plan must not change result type");
  // The rule has a single error, so a second run would have returned a row; running an INSERT
  // twice could also write twice.
  EXPECT_EQ(count(peer, "execute INSERT INTO t VALUES (1) RETURNING id"), 1u);
  // Counted over the whole log so far, so this has to come before the later cases, which meet
  // stale plans of their own.
  EXPECT_EQ(count(peer, "query DEALLOCATE ALL"), 1u);
  // A second stale plan on the retry is final.
  expect_app_error([&] { provider->execute_read("SELECT twice", {}); }, AppErrorKind::QUERY_001,
                   "Query execution failed: cached plan must not change result type");
  // Two errors meet two executions: the first run and its one retry. A third would have succeeded
  // and hidden the failure.
  EXPECT_EQ(count(peer, "execute SELECT twice"), 2u);
  // A stream whose first item is a stale plan starts again once.
  std::vector<std::size_t> sizes;
  provider->execute_read_streaming(
      "SELECT stream", {}, 1000, [&](const QueryResult& part) { sizes.push_back(part.rows.size()); },
      std::nullopt);
  // Both rows arrive in one part and the failed attempt delivers none, so the caller sees no row
  // twice.
  EXPECT_EQ(sizes, std::vector<std::size_t>{2});
  EXPECT_EQ(count(peer, "execute SELECT stream"), 2u);
}

// The SQLSTATE picks the kind of error: 42P01 is a failed query, while 08006 is a lost connection
// with its own message. The same provider is used again after the lost connection and still
// reaches the peer.
TEST(PgFlavourPeer, ServerErrorFieldsDecideTheError) {
  testing::PgWirePeer peer(script(Json::parse(R"([
    {"match": "missing", "errors": [{"C": "42P01", "M": "relation \"missing\" does not exist"}]},
    {"match": "gone", "errors": [{"C": "08006", "M": "connection failure"}]},
    {"match": "plan", "errors": [{"C": "0A000", "M": "cached plan must not change result type",
                                  "F": "plancache.c", "R": "RevalidateCachedQuery", "W": "SQL function"}]}
  ])")));
  auto provider = connect(peer, PostgresFlavor::CockroachDB);
  expect_app_error([&] { provider->execute_read("SELECT * FROM missing", {}); }, AppErrorKind::QUERY_001,
                   "Query execution failed: relation \"missing\" does not exist");
  expect_app_error([&] { provider->execute_read("SELECT gone", {}); }, AppErrorKind::CONN_011,
                   "Connection lost - connection failure");
  // A context ("where") field means it is not the plain stale-plan case: no retry.
  expect_app_error([&] { provider->execute_read("SELECT plan", {}); }, AppErrorKind::QUERY_001,
                   "Query execution failed: cached plan must not change result type");
}

TEST(PgFlavourPeer, CockroachCancelSendsACancelRequest) {
  testing::PgWirePeer peer(script(Json::parse(R"([
    {"match": "slow", "columns": [["x", 23]], "rows": [[1]], "sleep": 30}
  ])")));
  auto provider = connect(peer, PostgresFlavor::CockroachDB);
  // Not known yet: the tracker keeps asking until the run registers.
  EXPECT_EQ(provider->cancel_query("unknown"), (CancelReport{CancelOutcome::NotTracked, false, false}));

  // The tracked read blocks until it is answered, so it needs its own thread. The future is
  // declared after the provider and the peer that the thread uses, and its destructor waits for
  // the thread, so neither is destroyed under it.
  auto running =
      std::async(std::launch::async, [&] { return provider->execute_read_tracked("c1", "SELECT slow", {}); });
  CancelReport report{CancelOutcome::Unconfirmed, true, false};
  // The run may not be registered at the first attempt, so the cancel is repeated every 20 ms, up
  // to 100 times, until it is reported as requested.
  for (int i = 0; i < 100 && report.outcome != CancelOutcome::Requested; ++i) {
    std::this_thread::sleep_for(20ms);
    report = provider->cancel_query("c1");
  }
  EXPECT_EQ(report, (CancelReport{CancelOutcome::Requested, true, false}));
  // get() rethrows in this thread what the read threw in the other one.
  expect_app_error([&] { running.get(); }, AppErrorKind::QUERY_001,
                   "Query execution failed: canceling statement due to user request");
  const auto lines = peer.log();
  // Only the start of the line is compared, as the pid after it is not fixed.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.rfind("cancel pid=", 0) == 0; }));
  // Nothing was asked of the server for the backend pid on this flavour.
  EXPECT_FALSE(logged(peer, "parse SELECT pg_backend_pid()"));
}

TEST(PgFlavourPeer, RedshiftStreamsInGrowingChunks) {
  Json rows = Json::array();
  for (int i = 0; i < 130; ++i) rows.push_back(Json::array({i}));
  Json rule = Json::object();
  rule["match"] = "numbers";
  rule["columns"] = Json::parse(R"([["n", 23]])");
  rule["rows"] = rows;
  testing::PgWirePeer peer(script(Json::array({rule})));
  auto provider = connect(peer, PostgresFlavor::Redshift);
  std::vector<std::size_t> sizes;
  provider->execute_read_streaming(
      "SELECT numbers", {}, 1000, [&](const QueryResult& part) { sizes.push_back(part.rows.size()); },
      std::string("r1"));
  // The 1000 passed in does not set the first sizes: 130 rows come as 25, then 100, and the 5 left
  // over.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{25, 100, 5}));
}

// A column the row description gives no table (table OID 0: an expression, a value of a set
// operation) is no column to save into on PostgreSQL. Redshift may describe every column so, and
// CockroachDB is not known here to name every table column's table: their columns keep the
// editability of their types. The whole read and the stream say the same.
TEST(PgFlavourPeer, OnlyPostgresTakesAColumnOfNoTableAsDetached) {
  // The third entry of a column is its table: id has 16384, and txt leaves it out, which makes it
  // the column of no table.
  testing::PgWirePeer peer(script(Json::parse(R"([
    {"match": "FROM w", "columns": [["id", 23, 16384], ["txt", 25]], "rows": [[1, "a"]]}
  ])")));
  const struct {
    PostgresFlavor flavor;
    bool tableless_detached;
  } cases[] = {
      {PostgresFlavor::PostgreSQL, true},
      {PostgresFlavor::CockroachDB, false},
      {PostgresFlavor::Redshift, false},
  };
  for (const auto& c : cases) {
    auto provider = connect(peer, c.flavor);
    std::vector<std::vector<ResultColumn>> readings = {
        provider->execute_read("SELECT id, txt FROM w", {}).columns};
    provider->execute_read_streaming(
        "SELECT id, txt FROM w", {}, 1000,
        [&](const QueryResult& part) {
          // Only parts that carry columns are kept. The stream must add exactly one reading to
          // that of the whole read, which makes the two asserted below.
          if (!part.columns.empty()) readings.push_back(part.columns);
        },
        std::string("d1"));
    ASSERT_EQ(readings.size(), 2u) << provider->display_name();
    for (const auto& columns : readings) {
      ASSERT_EQ(columns.size(), 2u) << provider->display_name();
      EXPECT_FALSE(columns[0].detached) << provider->display_name();
      EXPECT_EQ(columns[0].editability, Editability::Native) << provider->display_name();
      EXPECT_EQ(columns[1].detached, c.tableless_detached) << provider->display_name();
      // The two fields go together: on PostgreSQL txt is detached and read-only, on the other
      // flavours it is neither, while id stays editable on all three.
      EXPECT_EQ(columns[1].editability, c.tableless_detached ? Editability::Readonly : Editability::Native)
          << provider->display_name();
    }
  }
}

}  // namespace
}  // namespace quillmere
