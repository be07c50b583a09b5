/*
 * Feeds SQL statements to the import's preflight check and compares the construct that each
 * refusal names, one table of statements per SQL style. A table runs through expect_cases, which
 * hands each statement alone to refusal_of; that turns the thrown AppError into the quoted name,
 * or into nullopt when nothing is thrown. The last tests call the functions directly, for what the
 * tables can't show: the full message and the order of checking, the raw values of session
 * assignments, and a dump that goes through the splitter first.
 */
#include "support/sql/script_preflight.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/error/app_error.h"
#include "support/sql/script_splitter.h"

namespace quillmere {
namespace {

// A statement and the construct its refusal names (none: it passes).
struct PreflightCase {
  std::string statement;
  std::optional<std::string> refused;
};

// The message names the construct between its first pair of single quotes.
std::optional<std::string> refusal_of(const std::string& statement, SqlStyle style) {
  try {
    preflight_sql_statements({statement}, style);
  } catch (const AppError& error) {
    // This has to be an EXPECT: the ASSERT macros return without a value, which a function with a
    // result can't do. An exception of another type isn't caught here and fails the test by
    // itself.
    EXPECT_TRUE(error.is(AppErrorKind::IMPORT_003)) << error.code();
    const std::string& message = error.message();
    const auto open = message.find('\'');
    // For "transaction-control statement 'COMMIT' ..." the quotes are at 30 and 37, so six
    // characters are taken from 31. Without a quote the unsigned sums wrap round and the whole
    // message comes back, which then shows in the failed comparison.
    return message.substr(open + 1, message.find('\'', open + 1) - open - 1);
  }
  return std::nullopt;
}

void expect_cases(SqlStyle style, const std::vector<PreflightCase>& cases) {
  // A mismatch doesn't end the loop, so one run reports every wrong row. The statement is printed
  // because the rows share this source line.
  for (const PreflightCase& c : cases) EXPECT_EQ(refusal_of(c.statement, style), c.refused) << c.statement;
}

TEST(ScriptPreflightTest, MySqlStyle) {
  // A keyword counts as a whole word, so BEGINNING_TABLE_THING passes. For sql_mode what matters
  // is the value assigned: ANSI is reported as the ANSI_QUOTES it switches on, also in a second
  // assignment, while reading @@SQL_MODE or naming the mode in a string or comment passes.
  expect_cases(SqlStyle::MySql, {
                                    {"BEGIN", "BEGIN"},
                                    {"BEGINNING_TABLE_THING", std::nullopt},
                                    {"START TRANSACTION", "START"},
                                    {"XA START 'x'", "XA"},
                                    {"  /* c */ commit", "COMMIT"},
                                    {"SET TRANSACTION ISOLATION LEVEL READ COMMITTED", "SET TRANSACTION"},
                                    {"SET SESSION sql_mode = 'TRADITIONAL,ANSI'", "ANSI_QUOTES"},
                                    {"SET sql_mode = 'NO_BACKSLASH_ESCAPES,ANSI'", "NO_BACKSLASH_ESCAPES"},
                                    {"SET @a = 1, sql_mode = 'ANSI'", "ANSI_QUOTES"},
                                    {"SET @old = @@SQL_MODE", std::nullopt},
                                    {"SET @a = 'sql_mode = ANSI'", std::nullopt},
                                    {"SET /* sql_mode = 'ANSI' */ @a = 1", std::nullopt},
                                    {"SET sql_mode = 'NO_AUTO_VALUE_ON_ZERO'", std::nullopt},
                                    {"SET NAMES utf8mb4", std::nullopt},
                                    {"INSERT INTO t VALUES ('BEGIN')", std::nullopt},
                                });
}

TEST(ScriptPreflightTest, PostgresStyle) {
  // The two-word forms are reported whole, so COMMIT PREPARED must not come back as COMMIT. A
  // setting spelled out inside a string literal is no assignment.
  expect_cases(SqlStyle::Postgres,
               {
                   {"BEGIN", "BEGIN"},
                   {"END", "END"},
                   {"COMMIT PREPARED 'x'", "COMMIT PREPARED"},
                   {"ROLLBACK PREPARED 'x'", "ROLLBACK PREPARED"},
                   {"PREPARE TRANSACTION 'x'", "PREPARE TRANSACTION"},
                   {"SAVEPOINT a", "SAVEPOINT"},
                   {"SET standard_conforming_strings = 'off'", "standard_conforming_strings = off"},
                   {"SET standard_conforming_strings = false", "standard_conforming_strings = off"},
                   {"SET standard_conforming_strings = on", std::nullopt},
                   {"SET standard_conforming_strings TO off", std::nullopt},
                   {"SET client_encoding = 'UTF8'", std::nullopt},
                   {"SET NAMES 'UTF8'", std::nullopt},
                   {"SELECT 'standard_conforming_strings = off'", std::nullopt},
               });
}

TEST(ScriptPreflightTest, SqliteStyle) {
  // The sql_mode assignment that the MySql table expects to be refused has to pass under this
  // style.
  expect_cases(SqlStyle::Sqlite, {
                                     {"BEGIN TRANSACTION", "BEGIN"},
                                     {"END", "END"},
                                     {"RELEASE a", "RELEASE"},
                                     {"SET sql_mode = 'ANSI'", std::nullopt},
                                     {"CREATE TABLE t (x)", std::nullopt},
                                 });
}

TEST(ScriptPreflightTest, SqlServerStyle) {
  // GO is a separator when it has a line to itself, in either case, with blanks and a repeat count
  // allowed. After other text on the line, inside a comment or string, or as the start of GOTO it
  // passes.
  expect_cases(SqlStyle::SqlServer, {
                                        {"SAVE TRAN x", "SAVE TRAN"},
                                        {"SAVE TRANSACTION x", "SAVE TRANSACTION"},
                                        {"BEGIN TRAN", "BEGIN"},
                                        {"SET QUOTED_IDENTIFIER OFF", "QUOTED_IDENTIFIER OFF"},
                                        {"SET QUOTED_IDENTIFIER ON", std::nullopt},
                                        {"SELECT 1\nGO\nSELECT 2", "GO"},
                                        {"SELECT 1\r\n  go 5  \r\nSELECT 2", "GO"},
                                        {"SELECT 1\nGOTO done", std::nullopt},
                                        {"SELECT 1 /*\nGO\n*/", std::nullopt},
                                        {"SELECT '\nGO\n'", std::nullopt},
                                        {"SELECT 1 GO", std::nullopt},
                                        {"SET NAMES x", std::nullopt},
                                    });
}

TEST(ScriptPreflightTest, OtherStyleReadsSqlModeAsMySqlDoes) {
  expect_cases(SqlStyle::Other, {
                                    {"SET sql_mode = 'ORACLE'", "ANSI_QUOTES"},
                                    {"START TRANSACTION", "START"},
                                    {"SET NAMES x", std::nullopt},
                                });
}

TEST(ScriptPreflightTest, TheFirstOffendingStatementStopsTheCheck) {
  try {
    preflight_sql_statements({"CREATE TABLE t (x int)", "COMMIT", "BEGIN"}, SqlStyle::Postgres);
    // Without this, a check that throws nothing would let the test pass unnoticed.
    FAIL() << "nothing refused";
  } catch (const AppError& error) {
    // COMMIT comes second and BEGIN third, so the name in the message shows that statements are
    // checked in order.
    EXPECT_EQ(
        error.message(),
        "transaction-control statement 'COMMIT' is not allowed in a SQL Dump import - the import owns the "
        "transaction");
  }
}

TEST(ScriptPreflightTest, AssignmentValuesKeepTheirBlanksAndStopAtTheFirstOuterComma) {
  const ScriptLexOptions options = script_lex_options(SqlStyle::MySql);
  // The name is matched without regard to case, and the value begins right after the equals sign,
  // blank included.
  EXPECT_EQ(find_session_assignments("SET @a = 1, sql_mode = 'ANSI'", "SQL_MODE", options),
            std::vector<std::string>{" 'ANSI'"});
  // The comma inside the call's parentheses and quotes doesn't end the value; the one before x
  // does.
  EXPECT_EQ(
      find_session_assignments("SET sql_mode := CONCAT(@@sql_mode, ',ANSI'), x = 1", "sql_mode", options),
      std::vector<std::string>{" CONCAT(@@sql_mode, ',ANSI')"});
  // The extra parentheses keep the macro from splitting its arguments at the comma between the
  // braces.
  EXPECT_EQ(find_session_assignments("SET sql_mode = 'a', SQL_MODE = 'b'", "sql_mode", options),
            (std::vector<std::string>{" 'a'", " 'b'"}));
}

TEST(ScriptPreflightTest, SplitStatementsOfADumpPass) {
  const std::string dump =
      "-- a dump\nSET NAMES utf8mb4;\n/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE */;\n"
      "CREATE TABLE `t` (`id` int);\nINSERT INTO `t` VALUES (1),(2);\n";
  // Splitter and check get the same style, so both read the backticks and the versioned comment
  // alike.
  EXPECT_NO_THROW(preflight_sql_statements(split_sql_script(dump, SqlStyle::MySql), SqlStyle::MySql));
}

}  // namespace
}  // namespace quillmere
