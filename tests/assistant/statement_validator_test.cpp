/*
 * Checks how SQL text is judged before the assistant may run it: for each database kind, which
 * statements are allowed, which need the user's confirmation and which are rejected, and with what
 * message. The tests hand tables of cases to one helper, which gets the validator for the kind and
 * compares verdict and text. Messages are compared whole, since their wording differs between
 * dialects; parse errors are compared by their start. Nothing is executed, as only the validator's
 * reading of the text is tested.
 */
#include "services/assistant/validators/statement_validator.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmere {
namespace {

using Kind = StatementVerdict::Kind;

// Both texts are views and own nothing. Many cases view a temporary string from blocked() or
// runs_text(), which lives until the end of the full expression, here the whole expect_verdicts
// call. A table kept in a variable and passed later would hold dangling views.
struct VerdictCase {
  std::string_view sql;
  Kind kind;
  std::string_view text;  // the whole message (empty for Allowed), or kParseError for its start
};

// The escapes are the UTF-8 bytes of an em dash. A hex escape in C++ takes in as many hex digits
// as follow it, so the space after \x94 is needed to end it.
constexpr std::string_view kDmlDash =
    "Write statement (DML). Propose as text \xE2\x80\x94 user will confirm and run via UI.";
constexpr std::string_view kDmlHyphen =
    "Write statement (DML). Propose as text - user will confirm and run via UI.";
// The answer for a statement that parses or is recognised as nothing on the list: what the
// classifier does not know is refused, not let through.
constexpr std::string_view kFailClosed =
    "Statement type not recognised by AI assistant classifier. Blocked (fail-closed).";
constexpr std::string_view kDdl = "DDL statement. Blocked.";
// Serves as a marker too: a case whose text equals this prefix is compared by its start only.
constexpr std::string_view kParseError = "Parse error: ";
constexpr std::string_view kTx = "Transaction control statement. Tool calls must be self-contained.";

// ClickHouse lets a statement carry its own settings, and max_execution_time = 0 there means no
// time limit, so such a clause could undo the limits sent with the request.
constexpr std::string_view kSettings =
    "A SETTINGS clause changes the limits the tool runs the statement with. Blocked - remove it.";

// The name is the last part of a qualified call, in the case the dialect reports: PG_SLEEP comes
// back as pg_sleep for Postgres, while MySQL's `SLEEP` stays in capitals.
std::string blocked(std::string_view name) {
  return "Function '" + std::string(name) +
         "' is blocked: side effect or DoS risk. See safe_functions for the full list.";
}

// For functions such as dblink and query_to_xml, whose argument is itself a query. The validator
// sees only a string literal there, so the function is refused whatever the string says.
std::string runs_text(std::string_view name) {
  return "Function '" + std::string(name) +
         "' is blocked: it runs SQL given as text, which no check can see. Send that query as the statement "
         "itself.";
}

void expect_verdicts(DatabaseType kind, std::initializer_list<VerdictCase> cases) {
  // One validator judges all the cases in the list, so a verdict must not depend on the statements
  // before it.
  const auto validator = statement_validator_for(kind);
  for (const VerdictCase& c : cases) {
    const StatementVerdict v = validator->validate(c.sql);
    // EXPECT rather than ASSERT, so one wrong verdict does not hide the cases after it. The kind
    // is named in the output because some tests run the same table for several databases.
    EXPECT_EQ(v.kind, c.kind) << database_type_name(kind) << ": " << c.sql << " gave " << v.text;
    if (c.text == kParseError) {
      // The detail after the prefix is left open, as it may differ by dialect.
      EXPECT_EQ(v.text.rfind(kParseError, 0), 0u)
          << database_type_name(kind) << ": " << c.sql << " gave " << v.text;
    } else {
      EXPECT_EQ(v.text, c.text) << database_type_name(kind) << ": " << c.sql;
    }
  }
}

TEST(StatementValidator, ShapeOfTheText) {
  for (DatabaseType kind : {DatabaseType::Postgresql, DatabaseType::Mysql, DatabaseType::Sqlite,
                            DatabaseType::Mssql, DatabaseType::Clickhouse, DatabaseType::Oracle}) {
    // A no-break space (C2 A0) and an ideographic space (E3 80 80) count as blanks, so text made
    // of them is empty. A lone ";" is not empty text but holds no statement, hence its separate
    // message. One trailing semicolon is fine; a second statement after it is not.
    expect_verdicts(kind, {
                              {"", Kind::Rejected, "Empty statement."},
                              {" \t\n\xC2\xA0\xE3\x80\x80", Kind::Rejected, "Empty statement."},
                              {";", Kind::Rejected, "Empty statement after parse."},
                              {"SELECT 1; SELECT 2", Kind::Rejected,
                               "Multi-statement input not allowed. Send one statement per tool call."},
                              {"SELECT 1;", Kind::Allowed, ""},
                              {"\xC2\xA0SELECT 1 ;\n", Kind::Allowed, ""},
                          });
    expect_verdicts(kind, {{"SELECT (1", Kind::Rejected, kParseError}});
  }
}

// The function check outranks the write check: INSERT INTO t SELECT pg_sleep(1) is rejected
// outright rather than offered for confirmation. Names are compared whole, on their last part, so
// pg_catalog.pg_sleep is caught while pg_sleeping and my.pg_sleep_x pass. The call has to be found
// wherever an expression can stand, such as ORDER BY, a join condition, a window, a FILTER or
// LIMIT.
TEST(StatementValidator, Postgres) {
  // Plain EXPLAIN takes the verdict of the statement inside it: an UPDATE needs confirmation, a
  // DROP is rejected as DDL. With ANALYZE the statement really runs, so anything but a read is
  // rejected, in the bracketed option form too. A write inside a WITH item gets the CTE message,
  // while a read-only WITH that leads into DELETE gets the ordinary DML one. In a plain literal a
  // backslash is an ordinary character, so 'a\' ends there and a second statement follows; in
  // E'a\'; SELECT 1' the quote is escaped and all of it is one string.
  expect_verdicts(
      DatabaseType::Postgresql,
      {
          {"SELECT PG_SLEEP(5)", Kind::Rejected, blocked("pg_sleep")},
          {"SELECT pg_catalog.pg_sleep(5)", Kind::Rejected, blocked("pg_sleep")},
          {"SELECT * FROM t WHERE a = 1 AND pg_sleep(5) IS NULL", Kind::Rejected, blocked("pg_sleep")},
          {"SELECT * FROM t WHERE a IN (1, pg_sleep(5))", Kind::Rejected, blocked("pg_sleep")},
          {"SELECT 1 WHERE EXISTS (SELECT pg_sleep(5))", Kind::Rejected, blocked("pg_sleep")},
          {"SELECT * FROM pg_ls_dir('/etc')", Kind::Rejected, blocked("pg_ls_dir")},
          {"SELECT \"pg_sleep\"(1)", Kind::Rejected, blocked("pg_sleep")},
          {"SELECT pg_sleep/**/(1)", Kind::Rejected, blocked("pg_sleep")},
          // Places the narrower walk would pass by.
          {"SELECT * FROM (SELECT pg_terminate_backend(pid) FROM pg_stat_activity) s", Kind::Rejected,
           blocked("pg_terminate_backend")},
          {"SELECT a FROM t ORDER BY pg_sleep(600)", Kind::Rejected, blocked("pg_sleep")},
          {"SELECT a FROM t JOIN u ON pg_sleep(1) IS NULL", Kind::Rejected, blocked("pg_sleep")},
          {"SELECT a FROM t GROUP BY a, pg_sleep(1)", Kind::Rejected, blocked("pg_sleep")},
          {"SELECT CASE pg_sleep(1) WHEN NULL THEN 1 END", Kind::Rejected, blocked("pg_sleep")},
          {"SELECT row_number() OVER (ORDER BY pg_sleep(1)) FROM t", Kind::Rejected, blocked("pg_sleep")},
          {"SELECT 1 LIMIT (SELECT nextval('s'))", Kind::Rejected, blocked("nextval")},
          {"SELECT count(*) FILTER (WHERE setval('s', 1) > 0) FROM t", Kind::Rejected, blocked("setval")},
          {"SELECT * FROM dblink('host=x', 'DELETE FROM t') AS r(a int)", Kind::Rejected,
           runs_text("dblink")},
          {"SELECT query_to_xml('SELECT pg_sleep(5)', true, false, '')", Kind::Rejected,
           runs_text("query_to_xml")},
          {"SELECT \"pg_catalog\".\"lo_import\"('/etc/hostname')", Kind::Rejected, blocked("lo_import")},
          {"SELECT random(), clock_timestamp()", Kind::Allowed, ""},
          {"SELECT set_config('search_path', 'x', false)", Kind::Rejected, blocked("set_config")},
          {"SELECT lo_put(1, 0, 'x')", Kind::Rejected, blocked("lo_put")},
          {"INSERT INTO t SELECT pg_sleep(1)", Kind::Rejected, blocked("pg_sleep")},
          {"EXPLAIN SELECT pg_sleep(1)", Kind::Rejected, blocked("pg_sleep")},
          {"SELECT a, count(*) FROM s.t x LEFT JOIN u USING (a) WHERE a LIKE 'x%' GROUP BY a", Kind::Allowed,
           ""},
          {"SELECT pg_sleeping(1), my.pg_sleep_x()", Kind::Allowed, ""},
          {"COPY t TO '/tmp/x'", Kind::Rejected, "COPY is file I/O on the server. Blocked."},
          {"EXPLAIN SELECT * FROM t", Kind::Allowed, ""},
          {"EXPLAIN ANALYZE SELECT * FROM t", Kind::Allowed, ""},
          {"EXPLAIN UPDATE t SET a = 1", Kind::NeedsConfirmation, kDmlDash},
          {"EXPLAIN ANALYZE UPDATE t SET a = 1", Kind::Rejected,
           "EXPLAIN ANALYZE on non-read statement actually executes it. Blocked."},
          {"EXPLAIN (ANALYZE, BUFFERS) DELETE FROM t", Kind::Rejected,
           "EXPLAIN ANALYZE on non-read statement actually executes it. Blocked."},
          {"EXPLAIN DROP TABLE t", Kind::Rejected, kDdl},
          {"WITH x AS (INSERT INTO t (a) VALUES (1) RETURNING a) SELECT * FROM x", Kind::NeedsConfirmation,
           "CTE contains or drives a write (INSERT/UPDATE/DELETE). Propose as text \xE2\x80\x94 user will "
           "confirm and "
           "run via UI."},
          // A DELETE in a WITH item deletes as surely as an INSERT writes.
          {"WITH x AS (DELETE FROM t RETURNING *) SELECT * FROM x", Kind::NeedsConfirmation,
           "CTE contains or drives a write (INSERT/UPDATE/DELETE). Propose as text \xE2\x80\x94 user will "
           "confirm and "
           "run via UI."},
          {"SELECT a INTO new_table FROM t", Kind::NeedsConfirmation,
           "SELECT \xE2\x80\xA6 INTO creates and populates a table (a write). Propose as text \xE2\x80\x94 "
           "user will "
           "confirm and run via UI."},
          {"INSERT INTO t VALUES (1)", Kind::NeedsConfirmation, kDmlDash},
          {"UPDATE t SET a = 1", Kind::NeedsConfirmation, kDmlDash},
          {"DELETE FROM t", Kind::NeedsConfirmation, kDmlDash},
          {"WITH s AS (SELECT 1) DELETE FROM t", Kind::NeedsConfirmation, kDmlDash},
          {"ANALYZE t", Kind::Rejected, "ANALYZE writes statistics. Blocked."},
          {"TRUNCATE t", Kind::Rejected, kDdl},
          {"CREATE TABLE t (a int)", Kind::Rejected, kDdl},
          {"DROP FUNCTION f", Kind::Rejected, kDdl},
          {"CREATE OR REPLACE VIEW v AS SELECT 1", Kind::Rejected, kDdl},
          {"CREATE TRIGGER x AFTER INSERT ON t EXECUTE FUNCTION f()", Kind::Rejected, kFailClosed},
          {"CALL p()", Kind::Rejected, "Stored procedure call. Side effects unknown \xE2\x80\x94 blocked."},
          {"SET search_path = x", Kind::Rejected,
           "Session state mutation (SET/USE). Blocked \xE2\x80\x94 would pollute connection."},
          {"SET ROLE admin", Kind::Rejected, kFailClosed},
          {"BEGIN", Kind::Rejected, kTx},
          {"COMMIT", Kind::Rejected, kTx},
          {"SET TRANSACTION READ WRITE", Kind::Rejected, kTx},
          {"GRANT ALL ON t TO u", Kind::Rejected, "Privilege statement (GRANT/REVOKE). Blocked."},
          {"SHOW search_path", Kind::Allowed, ""},
          // Quoting and comments that would hide a call or a second statement.
          {"SELECT $a$ ; $a$, pg_sleep(1)", Kind::Rejected, blocked("pg_sleep")},
          {"SELECT 'it''s; fine' -- ; DROP TABLE t", Kind::Allowed, ""},
          {"SELECT 'a\\'; SELECT 1", Kind::Rejected,
           "Multi-statement input not allowed. Send one statement per tool call."},
          {"SELECT E'a\\'; SELECT 1'", Kind::Allowed, ""},
          {"LISTEN x", Kind::Rejected, kFailClosed},
          {"PRAGMA x", Kind::Rejected, kFailClosed},
      });
}

TEST(StatementValidator, MySql) {
  // MariaDB must give the same verdicts as MySQL, message for message.
  for (DatabaseType kind : {DatabaseType::Mysql, DatabaseType::Mariadb}) {
    expect_verdicts(kind,
                    {
                        {"SHOW TABLES", Kind::Allowed, ""},
                        {"SHOW COLUMNS FROM t", Kind::Allowed, ""},
                        {"SHOW FULL TABLES FROM db LIKE 'a%'", Kind::Allowed, ""},
                        {"SHOW TABLES WHERE sleep(10)", Kind::Rejected, blocked("sleep")},
                        {"SHOW DATABASES", Kind::Rejected, kFailClosed},
                        {"SHOW VARIABLES", Kind::Rejected, kFailClosed},
                        {"COPY t FROM 'x'", Kind::Rejected, kFailClosed},
                        {"SELECT load_file('/etc/passwd')", Kind::Rejected, blocked("load_file")},
                        {"SELECT `SLEEP`(1)", Kind::Rejected, blocked("SLEEP")},
                        {"SELECT sleep (1)", Kind::Rejected, blocked("sleep")},
                        {"SELECT 1 /*!50000 , sleep(1) */", Kind::Rejected, blocked("sleep")},
                        {"SELECT 1 --x; DROP TABLE t", Kind::Rejected,
                         "Multi-statement input not allowed. Send one statement per tool call."},
                        {"SELECT a FROM t INTO OUTFILE '/tmp/x'", Kind::Rejected, kParseError},
                        {"DESCRIBE t", Kind::Allowed, ""},
                        {"EXPLAIN FORMAT=JSON SELECT 1", Kind::Allowed, ""},
                        {"REPLACE INTO t VALUES (1)", Kind::NeedsConfirmation, kDmlDash},
                        {"USE db", Kind::Rejected,
                         "Session state mutation (SET/USE). Blocked \xE2\x80\x94 would pollute connection."},
                        {"LOCK TABLES t WRITE", Kind::Rejected, kFailClosed},
                    });
  }
}

TEST(StatementValidator, Sqlite) {
  expect_verdicts(DatabaseType::Sqlite,
                  {
                      {"PRAGMA table_info(t)", Kind::Rejected,
                       "PRAGMA statements are blocked. Use get_table_schema for read-only schema access."},
                      {"GRANT SELECT ON t TO u", Kind::Rejected, "Privilege statement. Blocked."},
                      {"ATTACH DATABASE '/tmp/x' AS x", Kind::Rejected,
                       "ATTACH DATABASE accesses the file system. Blocked."},
                      {"SELECT load_extension('x')", Kind::Rejected, blocked("load_extension")},
                      {"SET x = 1", Kind::Rejected, "Session state mutation (SET/USE). Blocked."},
                      {"SELECT a FROM t WHERE b GLOB 'x*'", Kind::Allowed, ""},
                  });
}

TEST(StatementValidator, SqlServer) {
  // A locking hint turns a read into something that holds up other sessions, so it is refused
  // although the statement is a SELECT. It is found in any position of the list, without the WITH
  // keyword, and inside a derived table. The message repeats the hint as it was typed: "HoldLock"
  // after a harmless NOLOCK is reported in that spelling. NOLOCK and INDEX(ix) pass. SELECT INTO
  // counts as a write even when the target is the temporary table #t.
  expect_verdicts(
      DatabaseType::Mssql,
      {
          {"SELECT * FROM t WITH (UPDLOCK)", Kind::Rejected,
           "Table hint 'UPDLOCK' takes a pessimistic lock that blocks other work. Blocked \xE2\x80\x94 "
           "remove the WITH (...) locking hint."},
          {"SELECT * FROM t AS x WITH (NOLOCK, HoldLock)", Kind::Rejected,
           "Table hint 'HoldLock' takes a pessimistic lock that blocks other work. Blocked \xE2\x80\x94 "
           "remove the WITH (...) locking hint."},
          {"SELECT * FROM t (XLOCK)", Kind::Rejected,
           "Table hint 'XLOCK' takes a pessimistic lock that blocks other work. Blocked \xE2\x80\x94 "
           "remove the WITH (...) locking hint."},
          {"SELECT * FROM (SELECT a FROM t WITH (ROWLOCK)) d", Kind::Rejected,
           "Table hint 'ROWLOCK' takes a pessimistic lock that blocks other work. Blocked \xE2\x80\x94 "
           "remove the WITH (...) locking hint."},
          {"SELECT * FROM t WITH (NOLOCK)", Kind::Allowed, ""},
          {"SELECT TOP 10 [a] FROM [dbo].[t] WITH (NOLOCK, INDEX(ix))", Kind::Allowed, ""},
          {"SELECT * FROM OPENROWSET('x', 'y', 'z')", Kind::Rejected, blocked("OPENROWSET")},
          {"SELECT SCOPE_IDENTITY()", Kind::Rejected, blocked("SCOPE_IDENTITY")},
          {"EXEC sp_who", Kind::Rejected, kFailClosed},
          {"SELECT * INTO #t FROM x", Kind::NeedsConfirmation,
           "SELECT \xE2\x80\xA6 INTO creates and populates a table (a write). Propose as text \xE2\x80\x94 "
           "user will confirm and run via UI."},
      });
}

TEST(StatementValidator, ClickHouseAndOracleUseTheHyphen) {
  // The SETTINGS check looks for the clause, not the word. It is found in lower case, inside a
  // subquery and with a backquoted name, while a column called settings and the same text within a
  // string literal are allowed. Table functions are checked like ordinary calls, which is how
  // url(...) in FROM is caught.
  expect_verdicts(
      DatabaseType::Clickhouse,
      {
          {"INSERT INTO t VALUES (1)", Kind::NeedsConfirmation, kDmlHyphen},
          {"SELECT * FROM url('http://x', CSV)", Kind::Rejected, blocked("url")},
          {"SELECT count() FROM system.numbers", Kind::Allowed, ""},
          {"CALL p()", Kind::Rejected, "Stored procedure call. Side effects unknown - blocked."},
          {"SELECT count() FROM system.numbers SETTINGS max_execution_time = 0", Kind::Rejected, kSettings},
          {"SELECT * FROM (SELECT 1 settings `readonly`=0)", Kind::Rejected, kSettings},
          {"SELECT settings FROM t WHERE name = 'SETTINGS a = 1'", Kind::Allowed, ""},
      });
  // Of dbms_lock.sleep only the last part is matched and reported, so the message names "sleep"
  // without its package.
  expect_verdicts(DatabaseType::Oracle,
                  {
                      {"INSERT INTO t VALUES (1)", Kind::NeedsConfirmation, kDmlHyphen},
                      {"SELECT dbms_lock.sleep(1) FROM dual", Kind::Rejected, blocked("sleep")},
                      {"SET x = 1", Kind::Rejected,
                       "Session state mutation (SET/USE). Blocked - would pollute connection."},
                  });
  // Postgres is asked again for the same INSERT, so a change that gave all dialects one
  // punctuation would fail here.
  expect_verdicts(DatabaseType::Postgresql,
                  {{"INSERT INTO t VALUES (1)", Kind::NeedsConfirmation, kDmlDash}});
}

TEST(StatementValidator, KindsWithoutADialectRefuseEverything) {
  // These kinds still get a validator object, since the helper calls it without a null check; it
  // simply refuses whatever it is given.
  for (DatabaseType kind :
       {DatabaseType::Redis, DatabaseType::Mongodb, DatabaseType::Cassandra, DatabaseType::Elasticsearch,
        DatabaseType::Neo4j, DatabaseType::Dynamodb, DatabaseType::Influxdb}) {
    const std::string text = "AI assistant does not yet support database type '" +
                             std::string(database_type_name(kind)) +
                             "'. Tool execution disabled. Use propose-only flow.";
    // The empty statement gets this same text rather than "Empty statement.", which shows that the
    // missing support is reported ahead of any look at the SQL.
    expect_verdicts(kind, {{"SELECT 1", Kind::Rejected, text}, {"", Kind::Rejected, text}});
  }
}

}  // namespace
}  // namespace quillmere
