/*
 * Runs statements on the real server and checks what comes back, from column descriptions, values
 * and write counts to error kinds, and in what state connections and transactions are left. The
 * fixture's provider_ prepares the tables and does most of the reading. Tests about pooled
 * connections or visibility open a second provider with connect(), so that one can change the
 * server while the other holds a session. A transaction keeps a connection of its own from
 * begin_transaction until commit or rollback, and a commit that fails ends it as well.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "domain/database/query_result.h"
#include "domain/database/statement_source.h"
#include "domain/database/typed_param.h"
#include "pg_fixture.h"
#include "support/expect_app_error.h"
#include "support/result_rows_json.h"

namespace quillmere {
namespace {

using testing::expect_app_error;

// Unqualified names resolve in the test's own schema; drop_object is the exception, so its tests
// spell the schema out.
class PgExecution : public testing::PgProviderTest {
 protected:
  Json cell(const std::string& expression) {
    const QueryResult result = provider_->execute_read("SELECT " + expression, {});
    return result.rows.cell_json(0, 0);
  }
};

TEST_F(PgExecution, JsonbKeepsTheServersMemberOrder) {
  // The server stores jsonb keys shorter first; the decoded object keeps the order it sent.
  const Json value = cell("'{\"bb\":1,\"a\":2}'::jsonb");
  ASSERT_TRUE(value.is_object());
  // The literal writes bb first, so finding a in front shows that the order was taken from the
  // server's answer and not from the input.
  EXPECT_EQ(value.begin().key(), "a");
}

TEST_F(PgExecution, DescribesColumns) {
  provider_->execute_write("CREATE TYPE mood AS ENUM ('sad', 'happy')", {});
  // Several names look like keys (id, ID, user_id) or merely contain the letters (idx, paid),
  // which would trip any guess made from names. The two that differ only in case must stay
  // separate columns.
  const QueryResult result = provider_->execute_read(
      "SELECT 1::int4 AS id, 2::int8 AS \"ID\", 'x'::text AS user_id, 3 AS idx, 4 AS paid, "
      "5 AS _i, 'happy'::mood AS m, now() AS at",
      {});
  ASSERT_EQ(result.columns.size(), 8u);
  // Keys are never guessed from names; the execute path's enrichment sets the real ones.
  for (const ResultColumn& column : result.columns) EXPECT_FALSE(column.primary_key) << column.name;
  EXPECT_EQ(result.columns[0].type, "INT4");
  EXPECT_EQ(result.columns[0].kind, ParamKind::Int32);
  EXPECT_EQ(result.columns[6].editability, Editability::Readonly);
  EXPECT_EQ(result.columns[6].kind, ParamKind::String);
  EXPECT_EQ(result.rows.cell_json(0, 6), "happy");
  EXPECT_EQ(result.columns[7].type, "TIMESTAMPTZ");
  EXPECT_EQ(result.columns[6].type, "MOOD");
  // With no key known, the single row is keyed by its position, written as a string.
  EXPECT_THAT(result.row_keys, ::testing::ElementsAre("0"));
  EXPECT_EQ(result.total_rows, 1u);
  // execute_read does not classify the statement: even a plain SELECT leaves the kind Unknown and
  // is_read_only false.
  EXPECT_EQ(result.kind, StatementKind::Unknown);
  EXPECT_FALSE(result.is_read_only);
}

// Both reads of a self-join carry the table's OID, whichever row a value came from: no column of
// such a read is the table's. One read of it (also through a derived table, a CTE or a filter's
// subquery, and as a page) and a join of two tables keep their columns.
TEST_F(PgExecution, NoColumnOfATableReadTwiceIsEditable) {
  provider_->execute_write("CREATE TABLE w (id int PRIMARY KEY, txt text)", {});
  provider_->execute_write("CREATE TABLE v (id int PRIMARY KEY, txt2 text)", {});
  // With these rows the first case below joins a.id = 1 to b.id = 2 and returns id 1 beside txt
  // 'b'. An edit keyed by that id would change the row holding 'a', which is why such columns must
  // not be editable.
  provider_->execute_write("INSERT INTO w VALUES (1, 'a'), (2, 'b')", {});
  provider_->execute_write("INSERT INTO v VALUES (1, 'c')", {});
  const struct {
    const char* sql;
    bool editable;
  } cases[] = {
      {"SELECT a.id, b.txt FROM w a JOIN w b ON b.id = a.id + 1", false},
      {"SELECT a.id, b.txt FROM w a, w b", false},
      {"SELECT a.id, b.txt FROM w a JOIN (SELECT * FROM w) b ON b.id = a.id", false},
      {"WITH x AS (SELECT * FROM w) SELECT x.id, w.txt FROM x JOIN w ON w.id = x.id", false},
      {"SELECT id, txt FROM w", true},
      {"SELECT id, txt FROM (SELECT * FROM w) d", true},
      {"WITH x AS (SELECT * FROM w) SELECT id, txt FROM x", true},
      {"SELECT id, txt FROM w WHERE id IN (SELECT id FROM w)", true},
      {"SELECT w.id, v.txt2 FROM w JOIN v ON v.id = w.id", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    // Paging wraps the statement in another query, and that extra level must not change which
    // columns count as the table's.
    for (const bool paged : {false, true}) {
      const QueryResult result = paged ? provider_->execute_read_with_pagination(c.sql, {}, 10, 0)
                                       : provider_->execute_read(c.sql, {});
      ASSERT_EQ(result.columns.size(), 2u) << paged;
      for (const ResultColumn& column : result.columns) {
        EXPECT_EQ(column.editability != Editability::Readonly, c.editable)
            << column.name << " paged " << paged;
        // In these cases detached is the exact opposite of editable, so a column that lost its
        // table can be told from one that is read-only because of its type.
        EXPECT_EQ(column.detached, !c.editable) << column.name << " paged " << paged;
      }
    }
  }
}

// The column list is empty even though the statement names a column, so a caller cannot count on
// columns when there are no rows.
TEST_F(PgExecution, NoRowsGiveNoColumns) {
  const QueryResult result = provider_->execute_read("SELECT 1 AS a WHERE false", {});
  EXPECT_TRUE(result.columns.empty());
  EXPECT_TRUE(result.rows.empty());
  EXPECT_EQ(result.total_rows, 0u);
}

TEST_F(PgExecution, BindsParametersAndCountsWrites) {
  provider_->execute_write("CREATE TABLE t (id int PRIMARY KEY, name text, score numeric)", {});
  // The count is of rows, not parameters: five values fill two rows.
  EXPECT_EQ(
      provider_->execute_write("INSERT INTO t VALUES ($1, $2, $3), ($4, $5, NULL)",
                               {TypedParam{1}, TypedParam{std::string("a")}, TypedParam{ParamDecimal{"1.25"}},
                                TypedParam{2}, TypedParam{std::string("b'; DROP TABLE t; --")}}),
      2u);
  // The quote and the DROP in the bound text come back as data, and the table is still there to be
  // read.
  const QueryResult result = provider_->execute_read("SELECT name FROM t WHERE id = $1", {TypedParam{2}});
  EXPECT_EQ(result.rows.cell_json(0, 0), "b'; DROP TABLE t; --");
  // Without a WHERE both rows count, including the one whose score was NULL.
  EXPECT_EQ(provider_->execute_write("UPDATE t SET score = 0", {}), 2u);
}

// The server's text is the same for both calls, while the kind and the prefix follow the method:
// QUERY_001 for a read, QUERY_004 for a write.
TEST_F(PgExecution, ServerErrorsKeepTheServersText) {
  expect_app_error([&] { provider_->execute_read("SELECT * FROM missing_table", {}); },
                   AppErrorKind::QUERY_001,
                   "Query execution failed: relation \"missing_table\" does not exist");
  expect_app_error([&] { provider_->execute_write("INSERT INTO missing_table VALUES (1)", {}); },
                   AppErrorKind::QUERY_004,
                   "Update execution failed: relation \"missing_table\" does not exist");
}

TEST_F(PgExecution, UnbindableParameterSendsNothing) {
  expect_app_error(
      [&] {
        // The parameter that cannot be bound stands last, behind two that can, so every one has to
        // be looked at before anything is sent. The message is the provider's own.
        provider_->execute_read("SELECT $1, $2, $3",
                                {TypedParam{1}, TypedParam{2}, TypedParam{ParamEjson{Json::object()}}});
      },
      AppErrorKind::RES_002, "Postgres does not support param kind Ejson");
}

TEST_F(PgExecution, StalePlanIsRetriedOnceOutsideTransactions) {
  provider_->execute_write("CREATE TABLE s (a int)", {});
  provider_->execute_write("INSERT INTO s VALUES (1)", {});
  ProviderConnectionConfig one;
  // With a single connection the second read must reuse the session that prepared the first one; a
  // larger pool could lend a fresh session and hide the stale plan.
  one.max_connections = 1;
  auto provider = connect(one);
  EXPECT_EQ(provider->execute_read("SELECT * FROM s", {}).columns.size(), 1u);
  // The change comes from the other provider, so the one under test learns of it only when the
  // server refuses its prepared plan. Inside a transaction that refusal would abort the whole
  // transaction, and repeating the statement could not help.
  provider_->execute_write("ALTER TABLE s ADD COLUMN b int", {});
  EXPECT_EQ(provider->execute_read("SELECT * FROM s", {}).columns.size(), 2u);
}

TEST_F(PgExecution, ValidateOnBorrowReplacesADeadPooledConnection) {
  // Both settings go through the same steps, and the fixture's own provider ends the backend from
  // outside.
  for (const bool validate : {true, false}) {
    ProviderConnectionConfig one;
    one.max_connections = 1;
    one.validate_on_borrow = validate;
    auto provider = connect(one);
    // Reads that leave the session as found: the connection goes back owing no session reset,
    // whose answer, read at the next lend, would find the backend gone before any check did.
    provider->set_statement_source(StatementSource::CoreRead);
    const Json pid = provider->execute_read("SELECT pg_backend_pid()", {}).rows.cell_json(0, 0);
    // The signal alone returns before the backend has gone, and a read sent meanwhile still
    // finds it alive; the timeout form waits for the exit.
    provider_->execute_read("SELECT pg_terminate_backend($1, 10000)", {TypedParam{pid.get<std::int32_t>()}});
    if (validate) {
      // A different process id proves that the dead connection was replaced before the read was
      // sent, so the caller sees no error.
      EXPECT_NE(provider->execute_read("SELECT pg_backend_pid()", {}).rows.cell_json(0, 0), pid);
    } else {
      // Idle for less than the probe threshold: lent unchecked, and the read finds it gone,
      // with the server's reason.
      expect_app_error([&] { provider->execute_read("SELECT 1", {}); }, AppErrorKind::CONN_011,
                       "Connection lost - terminating connection due to administrator command");
      // The loss costs one read only: the dead connection is not lent again, and the pool of one
      // opens another.
      EXPECT_EQ(provider->execute_read("SELECT 1", {}).rows.cell_json(0, 0), 1);
    }
  }
}

TEST_F(PgExecution, TransactionsRunOnTheirOwnConnection) {
  provider_->execute_write("CREATE TABLE tx (a int)", {});
  provider_->begin_transaction();
  // Transactions do not nest; the refused call leaves the first one active.
  expect_app_error([&] { provider_->begin_transaction(); }, AppErrorKind::TX_002,
                   "A transaction is already active");
  EXPECT_TRUE(provider_->is_in_transaction());
  provider_->execute_write("INSERT INTO tx VALUES (1)", {});
  auto other = connect();
  // The other session sees only committed rows, so it counts 0 where the transaction's own
  // connection counts 1, and 1 after the commit.
  EXPECT_EQ(other->execute_read("SELECT count(*)::int4 FROM tx", {}).rows.cell_json(0, 0), 0);
  EXPECT_EQ(provider_->execute_read("SELECT count(*)::int4 FROM tx", {}).rows.cell_json(0, 0), 1);
  provider_->commit_transaction();
  EXPECT_FALSE(provider_->is_in_transaction());
  expect_app_error([&] { provider_->commit_transaction(); }, AppErrorKind::TX_005, "No active transaction");
  EXPECT_EQ(other->execute_read("SELECT count(*)::int4 FROM tx", {}).rows.cell_json(0, 0), 1);

  // A transaction outlives a disconnect and still runs its statements.
  provider_->begin_transaction();
  provider_->disconnect();
  EXPECT_TRUE(provider_->is_in_transaction());
  provider_->execute_write("INSERT INTO tx VALUES (2)", {});
  provider_->rollback_transaction();
  // The fixture's provider was disconnected above, so a connected one takes its place.
  provider_ = connect();
}

TEST_F(PgExecution, CommitOfAnAbortedTransactionIsAFailure) {
  provider_->begin_transaction();
  EXPECT_THROW(provider_->execute_read("SELECT 1/0", {}), AppError);
  // PostgreSQL answers COMMIT in an aborted transaction with a rollback and no error, so success
  // of the command alone would hide the lost work. The provider turns that answer into a failure.
  expect_app_error([&] { provider_->commit_transaction(); }, AppErrorKind::TX_003,
                   "Failed to commit transaction: the transaction was rolled back because a "
                   "statement in it failed");
  // The transaction is over although the commit threw, so no rollback has to follow.
  EXPECT_FALSE(provider_->is_in_transaction());
}

TEST_F(PgExecution, PaginationWrapsTheStatement) {
  // Wrapped as it stands, the semicolon would end the inner query and the trailing comment would
  // swallow whatever follows on its line, so both have to be dealt with first. A limit of 50 at
  // offset 100 gives the rows 101 to 150.
  const QueryResult page = provider_->execute_read_with_pagination(
      "SELECT g FROM generate_series(1, 200) g ORDER BY g; -- trailing", {}, 50, 100);
  ASSERT_EQ(page.rows.size(), 50u);
  EXPECT_EQ(page.rows.cell_json(0, 0), 101);
}

TEST_F(PgExecution, DropObjectChoosesTheOverload) {
  provider_->execute_write(
      "CREATE FUNCTION " + schema() + ".f(integer) RETURNS int AS 'SELECT 1' LANGUAGE sql", {});
  provider_->execute_write("CREATE FUNCTION " + schema() + ".f(text) RETURNS int AS 'SELECT 2' LANGUAGE sql",
                           {});
  provider_->execute_write(
      "CREATE FUNCTION " + schema() + ".\"O'Brien\"() RETURNS int AS 'SELECT 3' LANGUAGE sql", {});
  provider_->execute_write("CREATE PROCEDURE " + schema() + ".p() LANGUAGE sql AS 'SELECT 1'", {});
  // Without a signature the name fits two routines, so nothing is chosen and the message lists
  // both.
  expect_app_error(
      [&] { provider_->drop_object("qm", schema() + ".f", DropObjectType::Function, std::nullopt); },
      AppErrorKind::QUERY_001,
      "Routine 'f' has 2 overloads: f(integer), f(text). Drop the specific overload using the "
      "query editor.");
  // The name may carry its argument list as well as the separate signature; the statement still
  // has the list only once.
  EXPECT_EQ(
      provider_->drop_object("qm", schema() + ".f(text)", DropObjectType::Function, std::string("text")),
      std::vector<std::string>{"DROP FUNCTION IF EXISTS \"" + schema() + "\".\"f\"(text)"});
  // A single overload needs no signature: its empty argument list is looked up. The apostrophe
  // needs no escaping inside a double-quoted identifier.
  EXPECT_EQ(provider_->drop_object("qm", schema() + ".O'Brien", DropObjectType::Function, std::nullopt),
            std::vector<std::string>{"DROP FUNCTION IF EXISTS \"" + schema() + "\".\"O'Brien\"()"});
  EXPECT_EQ(provider_->drop_object("qm", schema() + ".p", DropObjectType::Procedure, std::nullopt),
            std::vector<std::string>{"DROP PROCEDURE IF EXISTS \"" + schema() + "\".\"p\"()"});
  // An unqualified name is looked up in public, where this test creates no f. The next call names
  // the right schema, so there it is the overload that is missing.
  expect_app_error(
      [&] { provider_->drop_object("qm", "f", DropObjectType::Function, std::string("bigint")); },
      AppErrorKind::QUERY_001, "Routine 'f' not found in schema 'public'");
  expect_app_error(
      [&] { provider_->drop_object("qm", schema() + ".f", DropObjectType::Function, std::string("bigint")); },
      AppErrorKind::QUERY_001, "Routine overload 'f(bigint)' not found in schema '" + schema() + "'");
  expect_app_error([&] { provider_->drop_object("qm", "x", DropObjectType::Collection, std::nullopt); },
                   AppErrorKind::VALID_001, "PostgreSQL cannot drop object of type 'collection'");
  // This test creates no sales schema, yet the statement comes back: a view needs no lookup of
  // overloads, and IF EXISTS covers its absence.
  EXPECT_EQ(provider_->drop_object("qm", "sales.orders", DropObjectType::MaterializedView, std::nullopt),
            std::vector<std::string>{"DROP MATERIALIZED VIEW IF EXISTS \"sales\".\"orders\""});
}

}  // namespace
}  // namespace quillmere
