/*
 * Checks the exact text that redact_statement_secrets gives back for statements that carry a
 * password. The first test walks a table of dialect, statement and expected text, while the second
 * passes SqlDialect::None for statements written in several engines' syntaxes. Both compare whole
 * strings, so the case, spacing and quoting around the mask count as much as the mask itself. Rows
 * with nothing to hide expect their input back unchanged.
 */
#include "support/sql/redact_statement_secrets.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

// One row of the dialect table. The views point at string literals, which live for the whole
// program, so the rows own nothing.
struct StatementCase {
  SqlDialect dialect;
  std::string_view sql;
  std::string_view expected;
};

// The password is found by its place in the statement, not by the word alone: PASSWORD inside a
// string or after -- leaves the text as it is, and so do PASSWORD NULL and BY RANDOM PASSWORD,
// which carry no literal. A comparison such as password = 'x' in a WHERE clause is masked too.
TEST(RedactStatementSecrets, Table) {
  // The whole literal has to go, whatever its form. In 'a''b' the doubled quote does not end it,
  // and E'a\'b; c' and $$x$$ both become a plain '***'. An unclosed literal runs to the end of the
  // text, so "; DROP" vanishes with it and a closing quote is added. SQL Server keeps its N
  // prefix, and Oracle's bare or double-quoted password becomes *** without quotes.
  const StatementCase cases[] = {
      {SqlDialect::Postgres, "CREATE ROLE r LOGIN PASSWORD 's3cret'", "CREATE ROLE r LOGIN PASSWORD '***'"},
      {SqlDialect::Postgres, "alter user u with encrypted password 'a''b' valid until 'x'",
       "alter user u with encrypted password '***' valid until 'x'"},
      {SqlDialect::Postgres, "ALTER ROLE r PASSWORD E'a\\'b; c'", "ALTER ROLE r PASSWORD '***'"},
      {SqlDialect::Postgres, "ALTER ROLE r PASSWORD $$x$$", "ALTER ROLE r PASSWORD '***'"},
      {SqlDialect::Postgres, "ALTER ROLE r PASSWORD NULL", "ALTER ROLE r PASSWORD NULL"},
      {SqlDialect::Postgres, "CREATE ROLE r PASSWORD 'unclosed; DROP", "CREATE ROLE r PASSWORD '***'"},
      {SqlDialect::Postgres, "SELECT 'PASSWORD ''x''' -- PASSWORD 'y'",
       "SELECT 'PASSWORD ''x''' -- PASSWORD 'y'"},
      {SqlDialect::Postgres, "CREATE USER MAPPING FOR u SERVER s OPTIONS (user 'u', password 'pw')",
       "CREATE USER MAPPING FOR u SERVER s OPTIONS (user 'u', password '***')"},
      {SqlDialect::Postgres, "CREATE SUBSCRIPTION s CONNECTION 'host=h password=pw dbname=d' PUBLICATION p",
       "CREATE SUBSCRIPTION s CONNECTION 'host=h password=*** dbname=d' PUBLICATION p"},
      {SqlDialect::MySql, "CREATE USER 'u'@'%' IDENTIFIED BY 'pw'",
       "CREATE USER 'u'@'%' IDENTIFIED BY '***'"},
      {SqlDialect::MySql, "ALTER USER u IDENTIFIED WITH caching_sha2_password BY \"pw\"",
       "ALTER USER u IDENTIFIED WITH caching_sha2_password BY '***'"},
      {SqlDialect::MySql, "CREATE USER u IDENTIFIED WITH mysql_native_password AS '*AB12'",
       "CREATE USER u IDENTIFIED WITH mysql_native_password AS '***'"},
      {SqlDialect::MySql, "CREATE USER u IDENTIFIED BY RANDOM PASSWORD",
       "CREATE USER u IDENTIFIED BY RANDOM PASSWORD"},
      {SqlDialect::MySql, "SET PASSWORD FOR u = PASSWORD('pw')", "SET PASSWORD FOR u = PASSWORD('***')"},
      {SqlDialect::MySql, "SET PASSWORD = 'pw'", "SET PASSWORD = '***'"},
      {SqlDialect::MySql, "CHANGE MASTER TO MASTER_USER='r', MASTER_PASSWORD='pw'",
       "CHANGE MASTER TO MASTER_USER='r', MASTER_PASSWORD='***'"},
      {SqlDialect::MySql, "GRANT ALL ON db.* TO u; SELECT 1 AS by_x",
       "GRANT ALL ON db.* TO u; SELECT 1 AS by_x"},
      {SqlDialect::SqlServer, "CREATE LOGIN l WITH PASSWORD = N'pw', CHECK_POLICY = OFF",
       "CREATE LOGIN l WITH PASSWORD = N'***', CHECK_POLICY = OFF"},
      {SqlDialect::SqlServer, "ALTER LOGIN l WITH PASSWORD = 'new' OLD_PASSWORD = 'old'",
       "ALTER LOGIN l WITH PASSWORD = '***' OLD_PASSWORD = '***'"},
      {SqlDialect::Oracle, "CREATE USER u IDENTIFIED BY s3cret", "CREATE USER u IDENTIFIED BY ***"},
      {SqlDialect::Oracle, "ALTER USER u IDENTIFIED BY \"s3 cret\" ACCOUNT UNLOCK",
       "ALTER USER u IDENTIFIED BY *** ACCOUNT UNLOCK"},
      {SqlDialect::None, "SELECT 1", "SELECT 1"},
      {SqlDialect::Postgres, "SELECT * FROM users WHERE password = 'x'",
       "SELECT * FROM users WHERE password = '***'"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the input is printed to tell which
  // row failed.
  for (const auto& c : cases) EXPECT_EQ(redact_statement_secrets(c.sql, c.dialect), c.expected) << c.sql;
}

// Texts recorded without their connection's dialect (history, the execution log) are read with the
// generic rules: each engine's account statements keep their shape with the password masked, and
// statements that only mention the word keep their text.
TEST(RedactStatementSecrets, GenericRulesMaskEveryEnginesAccountStatements) {
  // Without a dialect the mask can differ from the dialect's own: BY "pw" becomes a bare *** here
  // but '***' under MySql. The last row holds the byte 0xff, which is not valid UTF-8, and the
  // mask must still reach the closing quote. Its literal is written in two parts because a
  // following b would be read as another hex digit of \xff.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"create user u with encrypted password 'a b''c' valid until 'infinity'",
       "create user u with encrypted password '***' valid until 'infinity'"},
      {"CREATE USER 'u'@'%' IDENTIFIED BY 's3cret'", "CREATE USER 'u'@'%' IDENTIFIED BY '***'"},
      {"ALTER USER u IDENTIFIED WITH mysql_native_password BY \"pw\";",
       "ALTER USER u IDENTIFIED WITH mysql_native_password BY ***;"},
      {"CREATE USER u IDENTIFIED WITH caching_sha2_password AS '$A$005$hash'",
       "CREATE USER u IDENTIFIED WITH caching_sha2_password AS '***'"},
      {"SET PASSWORD FOR 'u'@'h' = 'new'", "SET PASSWORD FOR 'u'@'h' = '***'"},
      {"CREATE USER scott IDENTIFIED BY tiger", "CREATE USER scott IDENTIFIED BY ***"},
      {"ALTER LOGIN sa WITH PASSWORD='new' OLD_PASSWORD = 'old'",
       "ALTER LOGIN sa WITH PASSWORD=*** OLD_PASSWORD = '***'"},
      {"CREATE ROLE r PASSWORD 'never closed", "CREATE ROLE r PASSWORD '***'"},
      {"SELECT password FROM users", "SELECT password FROM users"},
      {"CREATE USER u IDENTIFIED EXTERNALLY", "CREATE USER u IDENTIFIED EXTERNALLY"},
      {"CREATE ROLE r PASSWORD 'a\xff"
       "b' LOGIN",
       "CREATE ROLE r PASSWORD '***' LOGIN"},
  };
  for (const auto& [sql, expected] : cases)
    EXPECT_EQ(redact_statement_secrets(sql, SqlDialect::None), expected) << sql;
}

}  // namespace
}  // namespace quillmere
