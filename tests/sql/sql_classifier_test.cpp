/*
 * Checks how a statement is sorted into a kind, whether it counts as read-only, and whether a
 * write answers rows. Tables of statements run through classify_sql_statement, first those with
 * one answer in all the listed dialects and then those that depend on one. Further tests feed very
 * deep or unclosed input, and check inspect_query_for_limit, which reports whether a text is a
 * single read query, writes data or already has its own limit. Text that is empty, malformed or
 * holds several statements is expected to come out as Unknown and not read-only.
 */
#include "support/sql/sql_classifier.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

// The answer for whatever is not recognized as one complete statement of a handled form. Its
// read-only flag is false, so doubt never counts as reading.
constexpr StatementClassification kUnknown{false, StatementKind::Unknown};
// The kind and the flag are separate: Read says that the statement is a query, and the flag that
// it is expected to have no further effect. EXPLAIN without ANALYZE also lands here, even over a
// DELETE.
constexpr StatementClassification kReadOnly{true, StatementKind::Read};
// A query that does more than read, such as one that takes row locks with FOR UPDATE or puts its
// result elsewhere with INTO. It stays a Read but loses the flag.
constexpr StatementClassification kRead{false, StatementKind::Read};
// The third member is left at its default here, and it is all that separates this value from
// kWriteRows.
constexpr StatementClassification kWrite{false, StatementKind::Write};
// A write that answers rows.
constexpr StatementClassification kWriteRows{false, StatementKind::Write, true};
constexpr StatementClassification kDdl{false, StatementKind::Ddl};
constexpr StatementClassification kTcl{false, StatementKind::Tcl};
// Covers statements such as GRANT, CALL, SET and USE, which are neither queries nor row changes.
constexpr StatementClassification kUtility{false, StatementKind::Utility};
constexpr StatementClassification kReadOnlyUtility{true, StatementKind::Utility};

// SqlDialect::None is not in the list, so EveryDialect does not cover it.
constexpr SqlDialect kSqlDialects[] = {SqlDialect::Postgres,  SqlDialect::MySql,      SqlDialect::Sqlite,
                                       SqlDialect::SqlServer, SqlDialect::ClickHouse, SqlDialect::Oracle};

struct ClassifyCase {
  std::string_view sql;
  StatementClassification expected;
};

// Shared by the per-dialect tests. EXPECT is used, so one wrong row does not hide the ones after
// it.
void expect_classifications(SqlDialect dialect, std::initializer_list<ClassifyCase> cases) {
  for (const auto& c : cases) {
    const auto got = classify_sql_statement(c.sql, dialect);
    // The text after "gave" shows the read-only flag and the kind, but not the third member. When
    // both look right, compare the rows-returned flag.
    EXPECT_EQ(got, c.expected) << "dialect " << static_cast<int>(dialect) << ": " << c.sql << " gave ("
                               << got.is_read_only << ", " << statement_kind_name(got.kind) << ")";
  }
}

// Blank text includes Unicode spaces such as U+00A0 and U+3000. Semicolons at the end are
// harmless, so "SELECT 1;;" is still one statement, but a second statement makes the whole text
// Unknown. A semicolon or DELETE inside a string changes nothing. FOR UPDATE removes the read-only
// flag even when it stands in a subquery.
TEST(SqlClassifier, EveryDialect) {
  // A row here must hold in all six dialects. REPLACE INTO, for one, is a write in MySql and
  // Sqlite but Unknown in Postgres, so it appears in their own tests.
  for (SqlDialect d : kSqlDialects) {
    // Plain EXPLAIN is read-only whatever it explains. EXPLAIN ANALYZE executes the statement, so
    // it takes that statement's class: Write for DELETE, Ddl for CREATE TABLE AS, and Read without
    // the flag for SELECT ... FOR UPDATE. Some well-formed statements are Unknown on purpose of
    // the table, among them CREATE TRIGGER, DROP PROCEDURE, CREATE ROLE and SHOW DATABASES.
    expect_classifications(d,
                           {
                               {"", kUnknown},
                               {" \t\n", kUnknown},
                               {"\xc2\xa0\xe3\x80\x80", kUnknown},
                               {"-- only a comment", kUnknown},
                               {";", kUnknown},
                               {"SELECT 1", kReadOnly},
                               {"  select a, b from t where x = 'DELETE; x' order by a  ", kReadOnly},
                               {"\xc2\xa0SELECT 1\xe2\x80\x83", kReadOnly},
                               {"SELECT 1;", kReadOnly},
                               {"SELECT 1; SELECT 2", kUnknown},
                               {"SELECT 1;;", kReadOnly},
                               {"SELECT * FROM t FOR UPDATE", kRead},
                               {"SELECT * FROM t WHERE id IN (SELECT id FROM u FOR UPDATE)", kRead},
                               {"SELECT 1 UNION ALL SELECT 2 ORDER BY 1", kReadOnly},
                               {"(SELECT 1) UNION (SELECT 2)", kReadOnly},
                               {"SELECT a FROM (SELECT a FROM t) s", kReadOnly},
                               {"WITH c AS (SELECT 1 AS a) SELECT a FROM c", kReadOnly},
                               {"SELECT (1", kUnknown},
                               {"SELECT 1)", kUnknown},
                               {"SELECT 'unterminated", kUnknown},
                               {"SELECT 1 /* unterminated", kUnknown},
                               {"INSERT INTO t VALUES (1)", kWrite},
                               {"UPDATE t SET a = 1", kWrite},
                               {"DELETE FROM t", kWrite},
                               {"MERGE INTO t USING s ON t.id = s.id WHEN MATCHED THEN DELETE", kWrite},
                               {"CREATE TABLE t (a int)", kDdl},
                               {"CREATE OR REPLACE VIEW v AS SELECT 1", kDdl},
                               {"CREATE UNIQUE INDEX i ON t (a)", kDdl},
                               {"ALTER TABLE t ADD COLUMN b int", kDdl},
                               {"DROP TABLE t", kDdl},
                               {"DROP FUNCTION f", kDdl},
                               {"TRUNCATE TABLE t", kDdl},
                               {"CREATE TRIGGER tr AFTER INSERT ON t FOR EACH ROW DELETE FROM u", kUnknown},
                               {"DROP PROCEDURE p", kUnknown},
                               {"CREATE ROLE r", kUnknown},
                               {"COMMIT", kTcl},
                               {"ROLLBACK", kTcl},
                               {"SAVEPOINT s", kTcl},
                               {"RELEASE SAVEPOINT s", kTcl},
                               {"START TRANSACTION", kTcl},
                               {"BEGIN", kTcl},
                               {"SET TRANSACTION ISOLATION LEVEL SERIALIZABLE", kTcl},
                               {"GRANT SELECT ON t TO u", kUtility},
                               {"REVOKE SELECT ON t FROM u", kUtility},
                               {"CALL p(1)", kUtility},
                               {"ANALYZE TABLE t", kReadOnlyUtility},
                               {"EXPLAIN SELECT 1", kReadOnly},
                               {"EXPLAIN DELETE FROM t", kReadOnly},
                               {"EXPLAIN ANALYZE DELETE FROM t", kWrite},
                               {"EXPLAIN ANALYZE SELECT 1", kReadOnly},
                               {"EXPLAIN ANALYZE SELECT * FROM t FOR UPDATE", kRead},
                               {"EXPLAIN ANALYZE CREATE TABLE x AS SELECT 1", kDdl},
                               {"DESCRIBE t", kReadOnly},
                               {"SHOW TABLES", kReadOnly},
                               {"SHOW DATABASES", kUnknown},
                               {"DECLARE c CURSOR FOR SELECT 1", kUnknown},
                               {"LOCK TABLES t READ", kUnknown},
                               {"KILL 5", kUnknown},
                               {"garbage words", kUnknown},
                           });
  }
}

// A write inside WITH makes the whole statement a Write at any depth, also within a subquery of
// WHERE. The rows flag follows the outer statement: a SELECT or a RETURNING clause sets it, while
// WITH ... INSERT without RETURNING does not. An alias called returning inside a subquery is no
// such clause. Under EXPLAIN ANALYZE the flag stays off even with RETURNING.
TEST(SqlClassifier, DataModifyingQueries) {
  // In EXPLAIN, ANALYZE counts as off only for values such as off, 'FALSE', 00 or -0; 0.0 leaves
  // it on, and so does a second, bare ANALYZE after an off. The string rows turn on where a
  // literal ends. In E'\'; DELETE FROM t' the backslash escapes the quote, so all is one literal
  // and read-only. In 1E'\'; DELETE FROM t; --' the E belongs to the number, the string ends after
  // the backslash, and the DELETE is a second statement.
  expect_classifications(
      SqlDialect::Postgres,
      {
          {"WITH i AS (INSERT INTO t VALUES (1) RETURNING id) SELECT * FROM i", kWriteRows},
          {"WITH u AS (UPDATE t SET a = 1 RETURNING *) SELECT 1", kWriteRows},
          {"WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d", kWriteRows},
          {"WITH m AS (MERGE INTO t USING s ON true WHEN MATCHED THEN DELETE) SELECT 1", kWriteRows},
          {"WITH a AS (WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d) SELECT * FROM a", kWriteRows},
          {"SELECT * FROM (SELECT 1) s WHERE EXISTS (WITH d AS (DELETE FROM t RETURNING 1) "
           "SELECT 1 FROM d)",
           kWriteRows},
          {"WITH a AS (SELECT 1) INSERT INTO t SELECT * FROM a", kWrite},
          {"WITH a AS (SELECT 1) DELETE FROM t RETURNING *", kWriteRows},
          {"WITH a AS (SELECT 1) UPDATE t SET x = 1", kWrite},
          {"INSERT INTO t VALUES (1) RETURNING id", kWriteRows},
          {"UPDATE t SET a = 1 RETURNING a", kWriteRows},
          {"DELETE FROM t RETURNING *", kWriteRows},
          {"INSERT INTO t SELECT * FROM (SELECT 1 AS returning) s", kWrite},
          {"SELECT * INTO new_t FROM t", kRead},
          {"SELECT 1 UNION SELECT a INTO x FROM t", kRead},
          {"SELECT * FROM t FOR NO KEY UPDATE SKIP LOCKED", kRead},
          {"SELECT * FROM t FOR KEY SHARE", kRead},
          {"SELECT substring('abc' FROM 1 FOR 2)", kReadOnly},
          {"SELECT replace('a', 'b', 'c')", kReadOnly},
          {"TABLE t", kReadOnly},
          {"VALUES (1), (2)", kReadOnly},
          {"SELECT $$a; DELETE FROM t$$", kReadOnly},
          {"SELECT E'\\'; DELETE FROM t'", kReadOnly},
          {"SELECT U&'d\\0061t\\+000061', U&\"i\"", kReadOnly},
          {"SELECT 1 /* a /* nested */ ; still comment */", kReadOnly},
          {"SHOW search_path", kReadOnly},
          {"SHOW ALL", kReadOnly},
          {"EXPLAIN (ANALYZE, BUFFERS) DELETE FROM t", kWrite},
          {"EXPLAIN (ANALYZE false) DELETE FROM t", kReadOnly},
          {"EXPLAIN (FORMAT JSON) DELETE FROM t", kReadOnly},
          {"EXPLAIN ANALYZE VERBOSE INSERT INTO t VALUES (1) RETURNING *", kWrite},
          // Every spelling of ANALYZE the server accepts runs the statement.
          {"EXPLAIN (\"analyze\") DELETE FROM t WHERE id=1", kWrite},
          {"EXPLAIN (ANALYSE) DELETE FROM t", kWrite},
          {"EXPLAIN ANALYSE DELETE FROM t", kWrite},
          {"EXPLAIN ANALYSE VERBOSE DELETE FROM t", kWrite},
          {"EXPLAIN (analyse true, costs off) UPDATE t SET v='x' WHERE id=3", kWrite},
          {"EXPLAIN (costs off, Analyze 1) DELETE FROM t", kWrite},
          {"EXPLAIN (ANALYZE 'on') DELETE FROM t", kWrite},
          {"EXPLAIN (\"analyse\" on) DELETE FROM t", kWrite},
          {"EXPLAIN (ANALYZE 0.0) DELETE FROM t", kWrite},
          {"EXPLAIN (ANALYZE off, ANALYZE) DELETE FROM t", kWrite},
          {"EXPLAIN (U&\"\\0061nalyze\") DELETE FROM t", kWrite},
          {"EXPLAIN (ANALYZE off) DELETE FROM t", kReadOnly},
          {"EXPLAIN (analyse 'FALSE') DELETE FROM t", kReadOnly},
          {"EXPLAIN (\"analyze\" \"Off\") DELETE FROM t", kReadOnly},
          {"EXPLAIN (ANALYZE -0, BUFFERS) DELETE FROM t", kReadOnly},
          {"EXPLAIN (ANALYZE 00) DELETE FROM t", kReadOnly},
          {"EXPLAIN (ANALYSE) SELECT 1", kReadOnly},
          // Line comments end at CR; a string prefix opens a string only at a token start.
          {"SELECT 1 -- x\r; DELETE FROM t", kUnknown},
          {"SELECT 1 -- x\r", kReadOnly},
          {"SELECT \xc3\xa9"
           "E'\\'; DELETE FROM t; --'",
           kUnknown},
          {"SELECT \xc2\xa0"
           "E'\\'; DELETE FROM t; --'",
           kUnknown},
          {"SELECT a$E'\\'; DELETE FROM t; --'", kUnknown},
          {"SELECT 1E'\\'; DELETE FROM t; --'", kUnknown},
          {"SELECT U&'\\'; DELETE FROM t; --'", kUnknown},
          {"SELECT \xc3\xa9U&'\\'; DELETE FROM t; --'", kUnknown},
          {"SELECT B'\\'; DELETE FROM t; --'", kUnknown},
          {"SELECT X'\\'; DELETE FROM t; --'", kUnknown},
          {"SELECT N'\\'; DELETE FROM t; --'", kUnknown},
          {"SELECT \xc3\xa9N'\\'; DELETE FROM t; --'", kUnknown},
          {"SELECT E'a'\n'\\' , ' ; DELETE FROM t; --'", kUnknown},
          {"SELECT 'a'\n'\\' , ' ; DELETE FROM t; --'", kReadOnly},
          {"SELECT $\xc3\xa9$;DELETE FROM t;$\xc3\xa9$", kReadOnly},
          {"CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; SELECT 2; END", kDdl},
          {"CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; END; SELECT 3", kUnknown},
          {"COPY t FROM STDIN", kWrite},
          {"CREATE EXTENSION pgcrypto", kDdl},
          {"CREATE MATERIALIZED VIEW mv AS SELECT 1", kDdl},
          {"SET search_path TO x", kUtility},
          {"DO $$ BEGIN DELETE FROM t; END $$", kUnknown},
          {"LISTEN ch", kUnknown},
          {"VACUUM t", kUnknown},
          {"ANALYZE t", kUnknown},
          {"PRAGMA table_info(t)", kUnknown},
          {"REPLACE INTO t VALUES (1)", kUnknown},
      });
}

TEST(SqlClassifier, MySql) {
  expect_classifications(SqlDialect::MySql, {
                                                {"SELECT * FROM `t;x` WHERE a = \"b;c\"", kReadOnly},
                                                {"SELECT 'a\\'; DELETE FROM t'", kReadOnly},
                                                {"SELECT 1 # DELETE FROM t; \n", kReadOnly},
                                                {"SELECT 1 --x; DELETE FROM t", kUnknown},
                                                {"SELECT 1 -- x\r; DELETE FROM t", kReadOnly},
                                                {"SELECT 1 /*!50000 INTO OUTFILE '/tmp/x' */", kRead},
                                                {"SELECT * FROM t /*!FOR UPDATE*/", kRead},
                                                {"SELECT * FROM t /*M!100100 FOR UPDATE */", kRead},
                                                {"SELECT 1 /*! ; DELETE FROM t */", kUnknown},
                                                {"SELECT 1 /*!50000 unclosed", kUnknown},
                                                {"SELECT 1 /* INTO OUTFILE '/tmp/x' */", kReadOnly},
                                                {"SELECT 1 /*! -- x */ + 1\n*/", kReadOnly},
                                                {"SELECT a INTO @x FROM t", kRead},
                                                {"SELECT a FROM t LIMIT 1 INTO @x", kRead},
                                                {"SELECT * FROM t INTO OUTFILE '/tmp/x'", kRead},
                                                {"SELECT * FROM t LOCK IN SHARE MODE", kRead},
                                                {"REPLACE INTO t VALUES (1)", kWrite},
                                                {"SHOW CREATE TABLE t", kReadOnly},
                                                {"SHOW FULL COLUMNS FROM t", kReadOnly},
                                                {"SHOW INDEX FROM t", kReadOnly},
                                                {"SHOW VARIABLES LIKE 'x'", kUnknown},
                                                {"SHOW GLOBAL STATUS", kUnknown},
                                                {"SHOW COLLATION", kUnknown},
                                                {"EXPLAIN FORMAT=JSON SELECT 1", kReadOnly},
                                                {"EXPLAIN t", kReadOnly},
                                                {"DESC t a", kReadOnly},
                                                {"DESCRIBE SELECT 1", kReadOnly},
                                                {"USE shop", kUtility},
                                                {"OPTIMIZE TABLE t", kUnknown},
                                                {"UNLOCK TABLES", kUnknown},
                                            });
}

TEST(SqlClassifier, Sqlite) {
  expect_classifications(SqlDialect::Sqlite, {
                                                 {"SELECT [a;b], `c;d` FROM t", kReadOnly},
                                                 {"SELECT [a;b]; DELETE FROM t", kUnknown},
                                                 {"PRAGMA main.TABLE_INFO('x')", kUtility},
                                                 {"PRAGMA main.Table_Info", kReadOnlyUtility},
                                                 {"PRAGMA table_list", kReadOnlyUtility},
                                                 {"PRAGMA cache_size = 2000", kUtility},
                                                 {"PRAGMA cache_size = -2000", kUtility},
                                                 {"PRAGMA optimize", kUtility},
                                                 {"PRAGMA foo = (1)", kUnknown},
                                                 {"PRAGMA", kUnknown},
                                                 {"ATTACH DATABASE 'x.db' AS x", kUtility},
                                                 {"ATTACH DATABASE 'x.db'", kUnknown},
                                                 {"EXPLAIN QUERY PLAN SELECT 1", kReadOnly},
                                                 {"CREATE VIRTUAL TABLE v USING fts5(a)", kUnknown},
                                                 {"BEGIN IMMEDIATE", kTcl},
                                                 {"REPLACE INTO t VALUES (1)", kWrite},
                                             });
}

// SQL Server can start a new statement without a semicolon, so "SELECT 1 DELETE FROM t" holds two
// and must not pass as a read. A statement keyword that turns up after a complete query, such as
// DELETE, DROP, EXEC or SELECT, therefore makes the text Unknown.
TEST(SqlClassifier, SqlServerBatchesNeedNoSemicolons) {
  expect_classifications(
      SqlDialect::SqlServer,
      {
          {"SELECT [a;b] FROM t", kReadOnly},
          {"SELECT TOP 5 WITH TIES a FROM t WITH (NOLOCK) ORDER BY a", kReadOnly},
          {"SELECT 1 DELETE FROM t", kUnknown},
          {"SELECT * FROM t ORDER BY a OFFSET 1 ROWS FETCH NEXT 5 ROWS ONLY DROP TABLE t", kUnknown},
          {"SELECT 1 EXEC sp_who", kUnknown},
          {"SELECT 1 SELECT 2", kUnknown},
          {"SELECT a FROM t FOR XML PATH", kReadOnly},
          {"SELECT (SELECT 1) AS x", kReadOnly},
          {"/* a /* nested */ DELETE */ SELECT 1", kReadOnly},
          {"SELECT N'x'", kReadOnly},
          {"WITH a AS (SELECT 1 AS x) UPDATE t SET y = 1", kWrite},
          {"BEGIN TRAN", kTcl},
          {"EXEC sp_who", kUnknown},
      });
}

// The two dialects are expected to agree on these rows, including MINUS as a set operator and
// backticks as name quotes. EXPLAIN PLAN FOR is Unknown for both. So is a BEGIN block with
// statements in it, although a lone BEGIN is transaction control.
TEST(SqlClassifier, GenericDialectForOracleAndClickHouse) {
  for (SqlDialect d : {SqlDialect::Oracle, SqlDialect::ClickHouse}) {
    expect_classifications(d, {
                                  {"SELECT 1 FROM dual MINUS SELECT 2 FROM dual", kReadOnly},
                                  {"SELECT `a;b` FROM t", kReadOnly},
                                  {"EXPLAIN PLAN FOR SELECT 1", kUnknown},
                                  {"SYSTEM FLUSH LOGS", kUnknown},
                                  {"PRAGMA table_info", kUnknown},
                                  {"BEGIN DELETE FROM t; END;", kUnknown},
                              });
  }
}

// Input of this size must end in an ordinary answer. A reader that recursed once per parenthesis
// without a limit could exhaust the stack, which would end the whole test program and not just
// fail one check.
TEST(SqlClassifier, HostileInputStaysBounded) {
  // None of these parentheses is closed, so the text is malformed as well as deep.
  std::string deep(100000, '(');
  EXPECT_EQ(classify_sql_statement("SELECT " + deep, SqlDialect::Postgres), kUnknown);
  // Balanced this time, with a proper query in the middle. Unknown is still expected, so 5000
  // levels lie beyond the nesting that is accepted, while a single level as in "(SELECT 1) UNION
  // (SELECT 2)" is fine.
  std::string nested;
  for (int i = 0; i < 5000; ++i) nested += "(";
  nested += "SELECT 1";
  for (int i = 0; i < 5000; ++i) nested += ")";
  EXPECT_EQ(classify_sql_statement(nested, SqlDialect::Postgres), kUnknown);
  // One very long word followed by a quote that never closes, which tests length without any
  // nesting.
  EXPECT_EQ(classify_sql_statement(std::string(50000, 'x') + "'", SqlDialect::MySql), kUnknown);
}

struct InspectCase {
  SqlDialect dialect;
  std::string_view sql;
  // The values stand for is_single_read_query, writes_data and has_own_limit, in that order.
  LimitInspection expected;
};

// The three answers are independent. FOR UPDATE and SELECT INTO still count as a single read query
// here, although the classifier denies them the read-only flag. writes_data reports writes in
// statements built on WITH, so a plain INSERT leaves it false. Text with an unclosed parenthesis
// gives false for all three, as does empty text.
TEST(SqlClassifier, InspectQueryForLimit) {
  // Only a limit at the outer level of the first statement counts. "SELECT 1 LIMIT 5; SELECT 2"
  // has one although it is no single query, and "SELECT 1; SELECT 2 LIMIT 5" has none. Limits
  // within a subquery, a WITH part or enclosing parentheses are ignored. After a UNION the
  // trailing LIMIT applies to the whole and counts. FETCH counts like LIMIT, but TOP does not.
  const InspectCase cases[] = {
      {SqlDialect::Postgres, "", {false, false, false}},
      {SqlDialect::Postgres, "  ", {false, false, false}},
      {SqlDialect::Postgres, "SELECT 1", {true, false, false}},
      {SqlDialect::Postgres, "SELECT 1 LIMIT 5", {true, false, true}},
      {SqlDialect::Postgres, "SELECT 1 LIMIT 5; SELECT 2", {false, false, true}},
      {SqlDialect::Postgres, "SELECT 1; SELECT 2 LIMIT 5", {false, false, false}},
      {SqlDialect::Postgres, "SELECT * FROM t FOR UPDATE", {true, false, false}},
      {SqlDialect::Postgres, "SELECT * INTO x FROM t", {true, false, false}},
      {SqlDialect::Postgres, "SELECT * FROM (SELECT * FROM t LIMIT 1) s", {true, false, false}},
      {SqlDialect::Postgres, "WITH c AS (SELECT 1 LIMIT 1) SELECT * FROM c", {true, false, false}},
      {SqlDialect::Postgres, "(SELECT 1 LIMIT 1)", {true, false, false}},
      {SqlDialect::Postgres, "SELECT 1 UNION SELECT 2 LIMIT 1", {true, false, true}},
      {SqlDialect::Postgres, "SELECT 1 FETCH FIRST 3 ROWS ONLY", {true, false, true}},
      {SqlDialect::Postgres,
       "WITH i AS (INSERT INTO t VALUES (1) RETURNING *) SELECT * FROM i",
       {false, true, false}},
      {SqlDialect::Postgres,
       "WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d LIMIT 1",
       {false, true, true}},
      {SqlDialect::Postgres, "WITH a AS (SELECT 1) INSERT INTO t SELECT * FROM a", {false, true, false}},
      {SqlDialect::Postgres,
       "WITH m AS (MERGE INTO t USING s ON true WHEN MATCHED THEN DELETE) SELECT 1",
       {false, true, false}},
      {SqlDialect::Postgres,
       "SELECT * FROM t WHERE EXISTS (WITH d AS (DELETE FROM u RETURNING 1) SELECT 1 FROM d)",
       {false, true, false}},
      {SqlDialect::Postgres, "INSERT INTO t VALUES (1)", {false, false, false}},
      {SqlDialect::Postgres, "SHOW search_path", {false, false, false}},
      {SqlDialect::Postgres, "SELECT (1", {false, false, false}},
      {SqlDialect::Postgres, "SELECT 1; SELECT (", {false, false, false}},
      {SqlDialect::SqlServer, "SELECT TOP 5 * FROM t", {true, false, false}},
      {SqlDialect::SqlServer,
       "SELECT * FROM t ORDER BY a OFFSET 0 ROWS FETCH NEXT 5 ROWS ONLY",
       {true, false, true}},
      {SqlDialect::MySql, "SELECT * FROM t LIMIT 10, 5", {true, false, true}},
  };
  for (const auto& c : cases) {
    const auto got = inspect_query_for_limit(c.sql, c.dialect);
    // The three flags are printed as digits in the order of the expected values, so 101 means a
    // single read query with its own limit.
    EXPECT_EQ(got, c.expected) << c.sql << " gave " << got.is_single_read_query << got.writes_data
                               << got.has_own_limit;
  }
}

// Callers see these exact lower-case strings, and expect_classifications prints them in its
// failure messages.
TEST(SqlClassifier, KindNames) {
  EXPECT_EQ(statement_kind_name(StatementKind::Read), "read");
  EXPECT_EQ(statement_kind_name(StatementKind::Write), "write");
  EXPECT_EQ(statement_kind_name(StatementKind::Ddl), "ddl");
  EXPECT_EQ(statement_kind_name(StatementKind::Tcl), "tcl");
  EXPECT_EQ(statement_kind_name(StatementKind::Utility), "utility");
  EXPECT_EQ(statement_kind_name(StatementKind::Unknown), "unknown");
}

}  // namespace
}  // namespace quillmere
