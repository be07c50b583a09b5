/*
 * Runs the provider's query side against a scripted driver: classifying SQL text, binding
 * parameters, paging, streaming, writing rows and building statements. The tests compare the exact
 * text, binds and commits that reach the driver, and several require that a refused call leaves
 * that record empty. Text checks and the not-connected cases use the fixture's provider directly,
 * while the rest connect first. Tracked calls also touch the statement registry, which must hold
 * no id once such a call has been refused.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "domain/database/explain_result.h"
#include "domain/database/filter_condition.h"
#include "domain/database/query_canceller.h"
#include "domain/database/query_result.h"
#include "domain/database/truncate_options.h"
#include "domain/database/update_cell_statement.h"
#include "oracle/oracle_provider_fixture.h"
#include "support/expect_app_error.h"

namespace quillmere::testing {
namespace {

// A caller may take the canceller before there is a session. An id it does not know gives
// NotTracked, not an error.
TEST(OracleProviderIdentity, TheCancellerExistsBeforeConnectAndKnowsOfNothing) {
  OracleProviderFixture f;
  OracleProvider& p = *f.provider;
  const std::shared_ptr<QueryCanceller> canceller = p.query_canceller();
  ASSERT_NE(canceller, nullptr);
  EXPECT_EQ(canceller->cancel("q1"), (CancelReport{CancelOutcome::NotTracked, false, false}));
}

TEST(OracleProviderIdentity, ExplainAnalyzeIsRefusedWithoutContactingTheServer) {
  OracleProviderFixture f;
  OracleProvider& p = f.connect();
  expect_app_error([&] { p.explain_analyze("SELECT 1 FROM DUAL"); }, AppErrorKind::RES_003,
                   "Operation not supported");
  EXPECT_TRUE(f.statements().empty());
}

// Works on the text alone, without a connection. Leading blanks, lower case and trailing
// semicolons do not hide a query.
TEST(OracleProviderIdentity, RowSetTextTest) {
  OracleProviderFixture f;
  const struct {
    const char* sql;
    bool rows;
  } cases[] = {
      {"  with x as (select 1 from dual) select * from x;;", true},
      {"WITH\tx AS (SELECT 1 FROM DUAL) SELECT * FROM x", false},
      {"VALUES (1)", false},
      {"select * from t", true},
      {"UPDATE t SET a = 1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(f.provider->returns_row_set(c.sql), c.rows) << c.sql;
}

// A FETCH clause counts as the query's own limit, with or without OFFSET. Two statements in one
// text cannot be paged, even though each is a SELECT.
TEST(OracleProviderIdentity, PagingEligibilityReadsOracleRowLimits) {
  OracleProviderFixture f;
  const struct {
    const char* sql;
    PagingEligibility paging;
  } cases[] = {
      {"SELECT * FROM t", PagingEligibility::Eligible},
      {"SELECT * FROM t ORDER BY a FETCH FIRST 5 ROWS ONLY", PagingEligibility::HasOwnLimit},
      {"SELECT * FROM t OFFSET 10 ROWS FETCH NEXT 5 ROWS ONLY", PagingEligibility::HasOwnLimit},
      {"UPDATE t SET a = 1", PagingEligibility::NotPageable},
      {"SELECT 1 FROM DUAL; SELECT 2 FROM DUAL", PagingEligibility::NotPageable},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f.provider->paging_eligibility(c.sql), c.paging) << c.sql;
    // Both answers must agree: has_row_limit is true just for HasOwnLimit, so it is false for text
    // that cannot be paged at all.
    EXPECT_EQ(f.provider->has_row_limit(c.sql), c.paging == PagingEligibility::HasOwnLimit) << c.sql;
  }
}

// Parameters are converted before anything is sent, so an unsupported kind fails in the client and
// the server sees no statement.
TEST(OracleProviderQuery, ARefusedParameterSendsNothing) {
  OracleProviderFixture f;
  OracleProvider& p = f.connect();
  expect_app_error([&] { p.execute_read("SELECT :1 FROM DUAL", {TypedParam{ParamArray{}}}); },
                   AppErrorKind::RES_002, "Oracle does not support param kind Array");
  expect_app_error(
      [&] { p.execute_write_tracked(QueryId("q1"), "UPDATE t SET a = :1", {TypedParam{ParamInet{"::1"}}}); },
      AppErrorKind::RES_002, "Oracle does not support param kind Inet");
  EXPECT_TRUE(f.statements().empty());
  // The refused tracked write left no registration behind.
  std::lock_guard lock(p.statement_registry()->mutex);
  // An id left here would make a query that never ran look live to a later cancel.
  EXPECT_TRUE(p.statement_registry()->registered.empty());
}

// Values bind in list order, the first to :1 and the second to :2. A boolean travels as a number,
// so true is bound as 1.
TEST(OracleProviderQuery, ReadsAndWritesBindByPosition) {
  OracleProviderFixture f;
  f.driver().script(number_rows("SELECT n FROM t WHERE a = :1 AND b = :2", 3));
  FakeOracleStatementScript update;
  update.sql = "UPDATE t SET a = :1";
  update.row_count = 4;
  f.driver().script(update);
  OracleProvider& p = f.connect();
  const QueryResult result = p.execute_read("SELECT n FROM t WHERE a = :1 AND b = :2",
                                            {TypedParam{true}, TypedParam{std::string("x")}});
  EXPECT_EQ(result.rows.size(), 3u);
  EXPECT_EQ(f.binds_of("SELECT n FROM t WHERE a = :1 AND b = :2"),
            (OracleBindList{OracleBindNumber{std::int64_t{1}}, bound_text("x")}));
  // The result is the driver's row count, 4 in the script, not something worked out from the
  // parameters.
  EXPECT_EQ(p.execute_write("UPDATE t SET a = :1", {TypedParam{}}), 4u);
  // The write is committed by the call itself, while the earlier read adds nothing to the list.
  EXPECT_EQ(f.driver().committed(), std::vector<std::string>{"UPDATE t SET a = :1"});
}

TEST(OracleProviderQuery, PagingWrapsTheTextCutBeforeItsSemicolon) {
  OracleProviderFixture f;
  // The line break before the closing parenthesis is needed: without it the trailing "-- all"
  // comment would swallow the parenthesis and the paging clause.
  const std::string wrapped =
      "SELECT * FROM (\nSELECT n FROM t -- all\n) qm_page OFFSET 100 ROWS FETCH FIRST 50 ROWS ONLY";
  f.driver().script(number_rows(wrapped, 2));
  OracleProvider& p = f.connect();
  // The limit comes before the offset in the arguments, so 50 and 100 give OFFSET 100 and FETCH
  // FIRST 50. Outer blanks and the semicolon are cut first, as a semicolon inside the subquery
  // would be a syntax error.
  EXPECT_EQ(p.execute_read_with_pagination("  SELECT n FROM t -- all\n;  ", {}, 50, 100).rows.size(), 2u);
  EXPECT_EQ(f.statements(), std::vector<std::string>{wrapped});
}

// The sink runs during the read, and what it throws must reach the caller unchanged, not replaced
// by the cancel error that a break can cause.
TEST(OracleProviderQuery, AFailingSinkBreaksTheStatementAndItsErrorIsTheAnswer) {
  OracleProviderFixture f;
  f.driver().script(number_rows("SELECT n FROM big", 1000));
  f.driver().script(number_rows("SELECT n FROM t", 1));
  OracleProvider& p = f.connect();
  int chunks = 0;
  expect_app_error(
      [&] {
        p.execute_read_streaming(
            "SELECT n FROM big", {}, 10,
            [&](QueryResult) {
              // Failing on the second chunk shows that one was delivered normally before the stop.
              if (++chunks == 2) throw AppError(AppErrorKind::EXPORT_001, "disk full");
            },
            std::nullopt);
      },
      AppErrorKind::EXPORT_001, "disk full");
  // At 10 rows a chunk the 1000 rows would make 100 chunks; none may reach the sink after it has
  // thrown.
  EXPECT_EQ(chunks, 2);
  // The statement stopped long before its end: the closed channel ends the worker's loop, or the
  // break (sent at most once) fails its next round trip, whichever it met first.
  EXPECT_LE(f.driver().calls_named("fetch_rows").size(), 2u);
  EXPECT_LE(f.driver().calls_named("break_execution").size(), 1u);
  // The session is still good: the pending break was drained.
  EXPECT_EQ(p.execute_read("SELECT n FROM t", {}).rows.size(), 1u);
}

// The worker dies inside execute and never answers. The waiting caller must get a connection error
// for the lost reply instead of hanging.
TEST(OracleProviderQuery, AWorkerEndingMidReadDropsTheReply) {
  OracleProviderFixture f;
  FakeOracleStatementScript broken = number_rows("SELECT n FROM t", 1);
  broken.crash_in_execute = true;
  f.driver().script(broken);
  OracleProvider& p = f.connect();
  expect_app_error([&] { p.execute_read("SELECT n FROM t", {}); }, AppErrorKind::CONN_008,
                   "Oracle connection thread dropped the reply");
}

// The provider is used without connecting. The streaming call is tracked, so it also has to leave
// no registration for "q" behind when it fails.
TEST(OracleProviderQuery, NotConnected) {
  OracleProviderFixture f;
  expect_app_error([&] { f.provider->execute_read("SELECT 1 FROM DUAL", {}); }, AppErrorKind::CONN_008,
                   "Not connected to database");
  expect_app_error(
      [&] {
        f.provider->execute_read_streaming(
            "SELECT 1 FROM DUAL", {}, 10, [](QueryResult) {}, QueryId("q"));
      },
      AppErrorKind::CONN_008, "Not connected to database");
  std::lock_guard lock(f.provider->statement_registry()->mutex);
  EXPECT_TRUE(f.provider->statement_registry()->registered.empty());
}

// The drop, truncate, select, rename and update calls only return SQL for the caller to run. Each
// splits a name such as HR.T at the dot and quotes the parts separately.
TEST(OracleProviderQuery, TheBuildersRunNothingAndInsertRunsOneStatement) {
  OracleProviderFixture f;
  FakeOracleStatementScript insert;
  // Both rows share the column list A and B. The first has no B, so it gets a literal NULL and
  // uses up no bind number; the second row therefore goes on with :2 and :3.
  insert.sql =
      "INSERT ALL INTO \"HR\".\"T\" (\"A\", \"B\") VALUES (:1, NULL) INTO \"HR\".\"T\" (\"A\", \"B\") VALUES "
      "(:2, :3) SELECT 1 FROM DUAL";
  insert.row_count = 2;
  f.driver().script(insert);
  OracleProvider& p = f.connect();
  EXPECT_EQ(p.drop_object("ORCLPDB1", "HR.V", DropObjectType::View, std::nullopt),
            std::vector<std::string>{"DROP VIEW \"HR\".\"V\""});
  expect_app_error([&] { p.drop_object("", "HR.V", DropObjectType::Collection, std::nullopt); },
                   AppErrorKind::VALID_001, "Oracle cannot drop object of type 'collection'");
  EXPECT_EQ(p.truncate_table("ORCLPDB1", "HR.T", TruncateOptions{}),
            std::vector<std::string>{"TRUNCATE TABLE \"HR\".\"T\""});
  EXPECT_EQ(p.build_table_select(std::string("ORCLPDB1"), "HR.T", std::nullopt, std::nullopt, std::nullopt),
            "SELECT * FROM \"HR\".\"T\"");
  EXPECT_EQ(p.build_rename_table_sql("ORCLPDB1", "HR.T", "U"), "ALTER TABLE \"HR\".\"T\" RENAME TO \"U\"");
  // The new value takes :1 and the key :2, following their places in the text rather than the
  // argument order, where the key value comes first.
  EXPECT_EQ(p.build_update_cell_sql("HR.T", {"ID"}, Json(1), "A", Json(2)).sql,
            "UPDATE \"HR\".\"T\" SET \"A\" = :1 WHERE \"ID\" = :2");
  // Checked before the insert, so it proves that none of the builders reached the driver.
  EXPECT_TRUE(f.statements().empty());

  // Two rows go out as one statement, and the count of 2 comes from the driver's answer.
  EXPECT_EQ(p.insert_rows(std::nullopt, "HR.T", {Json{{"A", 1}}, Json{{"A", 2}, {"B", "x"}}}, std::nullopt),
            2u);
  EXPECT_EQ(f.statements(), std::vector<std::string>{insert.sql});
  EXPECT_EQ(f.binds_of(insert.sql), (OracleBindList{OracleBindNumber{std::int64_t{1}},
                                                    OracleBindNumber{std::int64_t{2}}, bound_text("x")}));
  // An empty list is refused, since there would be no row to write an INTO clause for.
  expect_app_error([&] { p.insert_rows(std::nullopt, "HR.T", {}, std::nullopt); }, AppErrorKind::VALID_001,
                   "Oracle insert needs at least one row");
}

}  // namespace
}  // namespace quillmere::testing
