/*
 * Checks how parse_sql_statements splits a text into statements under a given dialect, and when it
 * reports an error instead. The first test runs a table of texts and compares two results per row,
 * whether the error is empty and how many statements came back. The later tests either walk into
 * the returned tree or build huge texts in loops to probe the limits on nesting, on operator runs
 * and on length. The tests share nothing but the dialect constants, so they can run in any order.
 */
#include "support/sql/statement_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmere {
namespace {

struct ParseCase {
  SqlDialect dialect;
  // Views the string literals of the table, which live as long as the program; a row built from a
  // temporary std::string would dangle.
  std::string_view sql;
  // Zero is also the count of a text that parses but holds no statement, as the row for ";" shows,
  // so expect_error is needed to tell the two apart.
  std::size_t statements;  // 0 with expect_error: refused
  bool expect_error = false;
};

constexpr SqlDialect kPg = SqlDialect::Postgres;
constexpr SqlDialect kMy = SqlDialect::MySql;
constexpr SqlDialect kLite = SqlDialect::Sqlite;
constexpr SqlDialect kMs = SqlDialect::SqlServer;
constexpr SqlDialect kCh = SqlDialect::ClickHouse;

TEST(StatementParser, ReadsTheStatementsItModelsAndRefusesTheRest) {
  // Empty statements are not counted, so "SELECT 1;; SELECT 2" gives 2. The dialect can change the
  // count of the same text: "SELECT 1 --x; DROP TABLE t" is 2 on MySQL, which wants a blank after
  // the dashes, and 1 on Postgres, where the comment swallows the semicolon.
  const ParseCase cases[] = {
      {kPg, "SELECT 1", 1},
      {kPg, ";", 0},
      {kPg, "SELECT 1;", 1},
      {kPg, "SELECT 1;; SELECT 2", 2},
      {kPg,
       "WITH RECURSIVE t(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM t WHERE n < 5) SELECT n::text, "
       "count(*) FILTER (WHERE n > 1) OVER (PARTITION BY n % 2 ORDER BY n ROWS BETWEEN 1 PRECEDING AND "
       "CURRENT ROW) FROM t GROUP BY n HAVING sum(n) > 0 ORDER BY 1 DESC NULLS LAST LIMIT 3 OFFSET 1",
       1},
      {kPg,
       "SELECT CASE WHEN a IS NOT DISTINCT FROM b THEN 'x' ELSE E'y\\'' END, a BETWEEN 1 AND 2, a NOT IN "
       "(1, 2), a IN (SELECT 1), EXISTS (SELECT 1), ARRAY[1, 2], (1, 2), $1, CAST(a AS numeric(10, 2)), "
       "DATE '2024-01-01', INTERVAL '1 day', x ILIKE 'a%' ESCAPE '!', a AT TIME ZONE 'UTC', a[1:2] FROM "
       "s.t AS x LEFT JOIN LATERAL generate_series(1, 3) WITH ORDINALITY g(i, o) ON true CROSS JOIN (SELECT "
       "1) d NATURAL JOIN u FOR UPDATE OF x SKIP LOCKED",
       1},
      {kPg, "SELECT $$a;b$$, 'c;d' -- ; DROP TABLE x\n", 1},
      {kPg, "SELECT 1 /* ; DROP TABLE x */", 1},
      {kPg, "EXPLAIN (ANALYZE, FORMAT JSON) SELECT 1", 1},
      {kPg, "SELECT * INTO new_table FROM t", 1},
      {kPg, "WITH x AS (INSERT INTO t VALUES (1) RETURNING id) SELECT * FROM x", 1},
      {kPg,
       "INSERT INTO t (a, b) SELECT a, b FROM s ON CONFLICT (a) DO UPDATE SET b = excluded.b RETURNING *", 1},
      {kPg, "TABLE t", 1},
      {kPg, "(SELECT 1) UNION (SELECT 2) ORDER BY 1", 1},
      {kPg, "SHOW search_path", 1},
      {kPg, "SELECT U&\"\\0070g_sleep\"(5)", 0, true},  // escapes would hide the name
      {kPg, "SELECT 'unterminated", 0, true},
      {kPg, "SELECT 1 /* open", 0, true},
      {kPg, "SELECT FROM WHERE", 0, true},
      {kPg, "SELECT (1", 0, true},
      {kPg, "SELECT 1)", 0, true},
      {kPg, "DELETE FROM t WHERE a IN (SELECT 1; DROP TABLE t)", 0, true},
      {kPg, "12 SELECT", 0, true},
      {kMy, "SELECT 1 /*! ; DROP TABLE t */", 2},  // the server runs an executable comment
      {kMy, "SELECT `a`.`b` FROM t USE INDEX (i) WHERE a = -1 # ; x\n", 1},
      {kMy, "SELECT a FROM t INTO OUTFILE '/tmp/x'", 0, true},
      {kMy, "SHOW FULL COLUMNS FROM t WHERE Field = 'a'", 1},
      {kMy, "SELECT 1 --x; DROP TABLE t", 2},  // "--x" is no comment on MySQL
      {kPg, "SELECT 1 --x; DROP TABLE t", 1},
      {kLite, "PRAGMA table_info(t)", 1},
      {kLite, "SELECT `a` FROM \"t\" WHERE x GLOB 'a*'", 1},
      {kMs, "SELECT TOP (5) a FROM dbo.t WITH (NOLOCK, INDEX(ix)) CROSS APPLY f(t.a) x", 1},
      {kMs, "SELECT [a]] b] FROM #tmp OUTER APPLY g(1) y /* /* nested */ ; */", 1},
      {kCh, "SELECT quantile(0.5)(x), [1, 2] FROM numbers(10)", 1},
      {kCh, "SELECT a FROM t LIMIT 5 SETTINGS max_threads = 2, readonly = 1 FORMAT JSONEachRow", 1},
      {kCh, "SELECT a FROM t SETTINGS max_threads = sleep(1)", 0, true},
      {kMs, "SELECT a FROM t ORDER BY a FOR JSON PATH, ROOT('rows') OPTION (MAXDOP 1, RECOMPILE)", 1},
      {kMs, "SELECT a FROM t FOR XML PATH('')", 1},
  };
  for (const ParseCase& c : cases) {
    const SqlParseResult r = parse_sql_statements(c.sql, c.dialect);
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch. A refused row must
    // also return no statements: in "DELETE FROM t WHERE a IN (SELECT 1; DROP TABLE t)" an error
    // next to a partial list would fail the second check.
    EXPECT_EQ(!r.error.empty(), c.expect_error) << c.sql << ": " << r.error;
    EXPECT_EQ(r.statements.size(), c.statements) << c.sql;
  }
}

// Letter case survives in both spellings: the quoted part loses its quotes and nothing else, and
// the bare PG_SLEEP is not folded to lower case as the server would do. Code that compares call
// names has to handle case itself.
TEST(StatementParser, KeepsCallNamesAsWrittenAndFindsThemInNestedPlaces) {
  const SqlParseResult r = parse_sql_statements("SELECT \"Pg_Catalog\".PG_SLEEP(1)", kPg);
  // Must stop the test on failure, because the next line reaches into the first statement. The
  // reference taken there points into r and is valid only while r lives.
  ASSERT_TRUE(r.error.empty()) << r.error;
  const SqlExpr& call = *r.statements.at(0).query->body->select->items.at(0);
  ASSERT_EQ(call.kind, SqlExprKind::Function);
  EXPECT_EQ(call.name, (std::vector<std::string>{"Pg_Catalog", "PG_SLEEP"}));
}

TEST(StatementParser, RefusesNestingBeyondTheLimitWithoutExhaustingTheStack) {
  // Each pair opens one level through a different construct, and prefix forms have an empty
  // closer. The blank in "- " matters, since two adjacent dashes would start a comment. std::pair
  // decays the literals to const char*, which gives all the pairs one type, as the braced list
  // requires.
  for (const auto& [open, close] : {std::pair{"(", ")"}, std::pair{"(SELECT ", ")"}, std::pair{"NOT ", ""},
                                    std::pair{"- ", ""}, std::pair{"EXPLAIN ", ""}}) {
    // nested(2) yields "SELECT ((1))" for the first pair and "SELECT NOT NOT 1" for the third.
    // EXPLAIN stands before a whole statement, so its text drops the leading SELECT and ends in
    // one: "EXPLAIN EXPLAIN SELECT 1".
    const auto nested = [&](std::size_t depth) {
      std::string s = "SELECT ";
      if (std::string_view(open) == "EXPLAIN ") s.clear();
      for (std::size_t i = 0; i < depth; ++i) s += open;
      s += std::string_view(open) == "EXPLAIN " ? "SELECT 1" : "1";
      for (std::size_t i = 0; i < depth; ++i) s += close;
      return s;
    };
    EXPECT_TRUE(parse_sql_statements(nested(20), kPg).error.empty()) << open;
    // A parser that recursed this far without a limit would likely crash the test process instead
    // of failing an expectation, so the message is checked to prove that the depth limit stopped
    // it.
    const SqlParseResult deep = parse_sql_statements(nested(100000), kPg);
    EXPECT_NE(deep.error.find("nested more than 128"), std::string::npos) << open << ": " << deep.error;
  }
  // Here the parentheses open the statement itself and never close. The text is invalid at any
  // depth, so the check asks for some error and not for a particular message.
  EXPECT_FALSE(parse_sql_statements(std::string(200000, '('), kPg).error.empty());
}

// Operators in a row build the tree without recursing, but its walkers and its destructor recurse
// through it: a run of one operator is one node, and a mixed run is held to the same limit.
TEST(StatementParser, KeepsLongOperatorRunsShallow) {
  // Odd positions take the first operator and even ones the second: run("+", "-", 4) is "SELECT
  // f(a)+f(a)-f(a)+f(a)".
  const auto run = [](std::string_view first, std::string_view second, std::size_t terms) {
    std::string s = "SELECT f(a)";
    for (std::size_t i = 1; i < terms; ++i) s += std::string(i % 2 ? first : second) + "f(a)";
    return s;
  };
  // The two spellings differ in case alone and must count as one operator; if they did not, this
  // run would alternate and be refused like the mixed one below.
  EXPECT_TRUE(parse_sql_statements(run(" OR ", " or ", 100000), kPg).error.empty());
  EXPECT_TRUE(parse_sql_statements(run("+", "+", 100000), kPg).error.empty());
  EXPECT_NE(parse_sql_statements(run("+", "-", 100000), kPg).error.find("nested more than"),
            std::string::npos);
  // Repeating UNION or the :: cast does not merge into one node the way OR and + do, so these runs
  // are refused although each uses a single operator.
  std::string unions = "SELECT 1";
  for (int i = 0; i < 50000; ++i) unions += " UNION SELECT 1";
  EXPECT_NE(parse_sql_statements(unions, kPg).error.find("nested more than"), std::string::npos);
  std::string casts = "SELECT a";
  for (int i = 0; i < 100000; ++i) casts += "::int";
  EXPECT_NE(parse_sql_statements(casts, kPg).error.find("nested more than"), std::string::npos);
}

TEST(StatementParser, RefusesTextsLongerThanTheLimit) {
  // The text is valid SQL followed by blanks and exceeds the limit by the 9 bytes of "SELECT 1 ",
  // so its length is the one reason to refuse it.
  std::string s = "SELECT 1 " + std::string(kSqlParseMaxBytes, ' ');
  EXPECT_NE(parse_sql_statements(s, kPg).error.find("longer than"), std::string::npos);
}

}  // namespace
}  // namespace quillmere
