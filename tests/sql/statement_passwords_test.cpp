/*
 * Feeds account statements in the syntax of several SQL engines to redact_secrets and compares the
 * whole returned text. A mask that swallows neighbouring words therefore fails just as one that
 * leaves part of a password does. The second test covers a password holding a byte that is not
 * valid UTF-8.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/sql/redact_secrets.h"

namespace quillmere {
namespace {

struct StatementCase {
  std::string_view input;
  std::string_view expected;
};

// Account statements of each engine keep their shape with the password masked; statements that
// only mention the word keep their text.
TEST(StatementPasswords, AreMaskedByTheRedaction) {
  // The mask is three stars whatever the password's length, and a literal keeps its prefix and
  // quote style. Doubled and escaped quotes belong to the password, so 'a b''c' becomes a single
  // '***'. A bare word such as tiger is masked without quotes, while NULL and EXTERNALLY stay
  // because they are keywords there. An unclosed literal is masked to the end of the text and
  // gains a closing quote.
  const StatementCase cases[] = {
      {"CREATE ROLE r LOGIN PASSWORD 'hunter2'", "CREATE ROLE r LOGIN PASSWORD '***'"},
      {"create user u with encrypted password 'a b''c' valid until 'infinity'",
       "create user u with encrypted password '***' valid until 'infinity'"},
      {"ALTER USER bob PASSWORD E'x\\'y' CREATEDB", "ALTER USER bob PASSWORD E'***' CREATEDB"},
      {"ALTER ROLE r PASSWORD NULL", "ALTER ROLE r PASSWORD NULL"},
      {"CREATE USER 'u'@'%' IDENTIFIED BY 's3cret'", "CREATE USER 'u'@'%' IDENTIFIED BY '***'"},
      {"ALTER USER u IDENTIFIED WITH mysql_native_password BY \"pw\";",
       "ALTER USER u IDENTIFIED WITH mysql_native_password BY \"***\";"},
      {"CREATE USER u IDENTIFIED WITH caching_sha2_password AS '$A$005$hash'",
       "CREATE USER u IDENTIFIED WITH caching_sha2_password AS '***'"},
      {"SET PASSWORD FOR 'u'@'h' = 'new'", "SET PASSWORD FOR 'u'@'h' = '***'"},
      {"CREATE USER scott IDENTIFIED BY tiger", "CREATE USER scott IDENTIFIED BY ***"},
      {"CREATE USER scott IDENTIFIED BY newpass", "CREATE USER scott IDENTIFIED BY ***"},
      {"CREATE LOGIN l WITH PASSWORD = N'Str0ng!', CHECK_POLICY = OFF",
       "CREATE LOGIN l WITH PASSWORD = N'***', CHECK_POLICY = OFF"},
      {"ALTER LOGIN sa WITH PASSWORD='new' OLD_PASSWORD = 'old'",
       "ALTER LOGIN sa WITH PASSWORD=*** OLD_PASSWORD = '***'"},  // the key=value pass has the last word
      {"CREATE ROLE r PASSWORD 'never closed", "CREATE ROLE r PASSWORD '***'"},
      {"SELECT password FROM users", "SELECT password FROM users"},
      {"SELECT * FROM t WHERE db_password = 'x'", "SELECT * FROM t WHERE db_password = 'x'"},
      {"CREATE USER u IDENTIFIED EXTERNALLY", "CREATE USER u IDENTIFIED EXTERNALLY"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(redact_secrets(input), expected) << input;
}

TEST(StatementPasswords, BytesThatAreNotUtf8DoNotEndTheMask) {
  // The literal is split because a hex escape takes every hex digit after it, and the b would
  // otherwise become part of the number. That b follows the odd byte and must vanish under the
  // mask, while LOGIN after the closing quote must remain.
  const std::string statement = std::string("CREATE ROLE r PASSWORD 'a\xff") + "b' LOGIN";
  EXPECT_EQ(redact_secrets(statement), "CREATE ROLE r PASSWORD '***' LOGIN");
}

}  // namespace
}  // namespace quillmere
