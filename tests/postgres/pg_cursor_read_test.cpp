// Plain reads taken in batches through a cursor, on the real server: what the statement does is
// what it did read row by row (run once, failing as it failed, inside the caller's transaction
// as there), and the roads a read takes by its text.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "domain/database/query_result.h"
#include "domain/database/typed_param.h"
#include "pg_fixture.h"
#include "providers/database/postgres/pg_read_road.h"
#include "support/expect_app_error.h"

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using testing::expect_app_error;

class PgCursorRead : public testing::PgProviderTest {
 protected:
  std::size_t stream(PostgresProvider& provider, const std::string& sql, const ParamList& params = {}) {
    std::size_t rows = 0;
    provider.execute_read_streaming(
        sql, params, 100, [&](const QueryResult& part) { rows += part.rows.size(); }, std::nullopt);
    return rows;
  }
  Json count_of(const std::string& sql) { return provider_->execute_read(sql, {}).rows.cell_json(0, 0); }
  // Read whole (its LIMIT), so that no cursor of its own is among those it counts; the unnamed
  // one is the protocol's portal of this very statement.
  Json open_cursors() { return count_of("SELECT count(*)::int FROM pg_cursors WHERE name <> '' LIMIT 1"); }
};

TEST(PgReadRoadTest, TheTextAndItsBoundLimitChooseTheRoad) {
  const struct {
    const char* sql;
    ParamList params;
    PgReadRoad road;
  } cases[] = {
      {"SELECT * FROM t", {}, PgReadRoad::Batched},
      {"SELECT id FROM t ORDER BY id LIMIT 100", {}, PgReadRoad::Whole},
      {"SELECT id FROM t LIMIT 1000 OFFSET 5000000", {}, PgReadRoad::Whole},
      {"SELECT id FROM t LIMIT 1001", {}, PgReadRoad::Batched},
      {"SELECT id FROM t LIMIT 5 + 1000000", {}, PgReadRoad::Batched},
      {"SELECT id FROM t LIMIT ALL", {}, PgReadRoad::Batched},
      {"SELECT id FROM t LIMIT 10;", {}, PgReadRoad::Whole},
      {"SELECT id FROM t ORDER BY id FETCH FIRST 100 ROWS ONLY", {}, PgReadRoad::Whole},
      {"SELECT id FROM t OFFSET 10 ROWS FETCH NEXT 1 ROW ONLY", {}, PgReadRoad::Whole},
      {"SELECT id FROM t FETCH FIRST ROW ONLY", {}, PgReadRoad::Whole},
      {"SELECT id FROM t FETCH FIRST $1 ROWS ONLY", {TypedParam{std::int64_t{10}}}, PgReadRoad::Whole},
      {"SELECT id FROM t FETCH FIRST 2000 ROWS ONLY", {}, PgReadRoad::Batched},
      {"SELECT id FROM t ORDER BY id FETCH FIRST 10 ROWS WITH TIES", {}, PgReadRoad::Batched},
      {"SELECT id FROM t FETCH FIRST (5 + 1000000) ROWS ONLY", {}, PgReadRoad::Batched},
      {"SELECT * FROM (SELECT id FROM t) AS p LIMIT $1 OFFSET $2",
       {TypedParam{std::int64_t{100}}, TypedParam{std::int64_t{0}}},
       PgReadRoad::Whole},
      {"SELECT id FROM t LIMIT $1", {TypedParam{std::int64_t{50000}}}, PgReadRoad::Batched},
      {"SELECT id FROM t LIMIT $2", {TypedParam{std::int64_t{5}}}, PgReadRoad::Batched},
      {"SELECT id FROM t LIMIT $1", {TypedParam{std::string("5")}}, PgReadRoad::Batched},
      {"(SELECT id FROM t LIMIT 5) UNION ALL SELECT id FROM u", {}, PgReadRoad::Batched},
      {"WITH w AS (SELECT 1) SELECT * FROM w", {}, PgReadRoad::Batched},
      {"VALUES (1), (2)", {}, PgReadRoad::Batched},
      {"INSERT INTO t VALUES (1) RETURNING id", {}, PgReadRoad::RowByRow},
      {"WITH d AS (DELETE FROM t RETURNING id) SELECT * FROM d", {}, PgReadRoad::RowByRow},
      {"SELECT 1; SELECT 2", {}, PgReadRoad::RowByRow},
  };
  for (const auto& c : cases) EXPECT_EQ(pg_read_road(c.sql, c.params), c.road) << c.sql;
}

TEST_F(PgCursorRead, RowsParametersAndTypesComeAsReadRowByRow) {
  EXPECT_EQ(stream(*provider_, "SELECT g FROM generate_series(1, $1::int) g", {TypedParam{40000}}), 40000u);
  const QueryResult read = provider_->execute_read(
      "SELECT g, (g || '/1')::pg_lsn AS lsn, interval '1 day' * g AS span FROM generate_series(1, 3000) g",
      {});
  ASSERT_EQ(read.rows.size(), 3000u);
  EXPECT_EQ(read.rows.cell_json(2999, 1), "3000/1");
  EXPECT_EQ(read.rows.cell_json(0, 2), "1 day");
  // The cursor went with the read.
  EXPECT_EQ(open_cursors(), 0);
}

TEST_F(PgCursorRead, AReadTheServerCannotDeclareRunsOnceRowByRow) {
  // SELECT ... INTO makes a table: run twice, the second run would find it there.
  EXPECT_TRUE(provider_->execute_read("SELECT 7 AS a INTO made_once", {}).rows.empty());
  EXPECT_EQ(count_of("SELECT a FROM made_once"), 7);
}

TEST_F(PgCursorRead, ASessionTimeLimitBoundsTheWholeStatement) {
  ProviderConnectionConfig limited;
  limited.statement_timeout = 400ms;
  const auto provider = connect(limited);
  // 25 rows (a first chunk) take 250 ms, the statement 1 s: each FETCH would end in time.
  expect_app_error([&] { stream(*provider, "SELECT g, pg_sleep(0.01) FROM generate_series(1, 100) g"); },
                   AppErrorKind::QUERY_001,
                   "Query streaming failed: canceling statement due to statement timeout");
  EXPECT_EQ(stream(*provider, "SELECT g FROM generate_series(1, 300) g"), 300u);
}

TEST_F(PgCursorRead, InsideATransactionAReadSeesItAndAFailedOneFailsIt) {
  provider_->execute_write("CREATE TABLE held (a int)", {});
  provider_->begin_transaction();
  provider_->execute_write("INSERT INTO held SELECT generate_series(1, 2000)", {});
  EXPECT_EQ(stream(*provider_, "SELECT a FROM held"), 2000u);
  EXPECT_EQ(provider_->execute_read("SELECT a FROM held", {}).rows.size(), 2000u);
  // The read left the transaction as it was: its savepoint released, its cursor closed.
  provider_->execute_write("INSERT INTO held VALUES (0)", {});
  EXPECT_EQ(open_cursors(), 0);
  // A consumer's failure leaves it as it was too.
  expect_app_error(
      [&] {
        provider_->execute_read_streaming(
            "SELECT a FROM held", {}, 100,
            [](const QueryResult&) { throw AppError(AppErrorKind::EXPORT_001, "disk full"); }, std::nullopt);
      },
      AppErrorKind::EXPORT_001, "disk full");
  EXPECT_EQ(count_of("SELECT count(*)::int FROM held"), 2001);
  // A statement failing half-way fails the transaction, as it does read row by row.
  expect_app_error([&] { provider_->execute_read("SELECT 1 / (a - 1500) FROM held ORDER BY a", {}); },
                   AppErrorKind::QUERY_001, "Query execution failed: division by zero");
  expect_app_error([&] { provider_->execute_read("SELECT 1", {}); }, AppErrorKind::QUERY_001,
                   "Query execution failed: current transaction is aborted, commands ignored until end of "
                   "transaction block");
  provider_->rollback_transaction();
  EXPECT_EQ(count_of("SELECT count(*)::int FROM held"), 0);
}

}  // namespace
}  // namespace quillmere
