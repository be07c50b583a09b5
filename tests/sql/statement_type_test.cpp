/*
 * Checks that statement_type_of classifies a text by its first word, ignoring case and leading
 * white space, and that each type has a fixed upper-case name. Nothing is parsed beyond that word,
 * so a text starting with a comment or a parenthesis comes out as Other.
 */
#include "support/sql/statement_type.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

struct TypeCase {
  std::string_view sql;
  StatementType expected;
};

TEST(StatementType, FirstWordDecides) {
  // The word runs up to white space, so "SELECT*" is not SELECT. Non-ASCII characters that fold to
  // plain letters count as those letters: the rows ending in "elect 1" and "art transaction" are
  // still recognised, whereas an accented letter is a different one. Some literals are split
  // because the next character is a hex digit that the escape would absorb.
  const TypeCase cases[] = {
      {"   select 1", StatementType::Query},
      {"WITH a AS (SELECT 1) SELECT * FROM a", StatementType::Query},
      {"desc t", StatementType::Query},
      {"PRAGMA table_info(t)", StatementType::Query},
      {"START TRANSACTION", StatementType::Transaction},
      {"begin", StatementType::Transaction},
      {"RELEASE SAVEPOINT s", StatementType::Transaction},
      {"REPLACE INTO t VALUES (1)", StatementType::Update},
      {"merge into t using s on true when matched then delete", StatementType::Update},
      {"TRUNCATE t", StatementType::Ddl},
      {"rename table a to b", StatementType::Ddl},
      {"-- note\nSELECT 1", StatementType::Other},
      {"-- TABLE INFO: orders", StatementType::Other},
      {"", StatementType::Other},
      {" \n\t", StatementType::Other},
      {"VACUUM", StatementType::Other},
      {"SELECT*", StatementType::Other},
      {"(SELECT 1)", StatementType::Other},
      {"SELECT\xc2\xa0"
       "1",
       StatementType::Query},
      {"\xe3\x80\x80insert into t", StatementType::Update},
      {"\xc5\xbf"
       "elect 1",
       StatementType::Query},
      {"\xef\xac\x86"
       "art transaction",
       StatementType::Transaction},
      {"s\xc3\xa9lect 1", StatementType::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(statement_type_of(c.sql), c.expected) << c.sql;
}

TEST(StatementType, Names) {
  EXPECT_EQ(statement_type_name(StatementType::Query), "QUERY");
  EXPECT_EQ(statement_type_name(StatementType::Update), "UPDATE");
  EXPECT_EQ(statement_type_name(StatementType::Ddl), "DDL");
  EXPECT_EQ(statement_type_name(StatementType::Transaction), "TRANSACTION");
  EXPECT_EQ(statement_type_name(StatementType::Other), "OTHER");
}

}  // namespace
}  // namespace quillmere
