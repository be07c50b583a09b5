#include "support/sql/quoting.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

struct QuoteCase {
  SqlStyle style;
  std::string_view name;
  std::string_view expected;
};

TEST(Quoting, QuoteIdentifierDoublesOnlyTheClosingQuote) {
  const QuoteCase cases[] = {
      {SqlStyle::MySql, "a`b", "`a``b`"},       {SqlStyle::Postgres, "a\"b", "\"a\"\"b\""},
      {SqlStyle::Sqlite, "plain", "\"plain\""}, {SqlStyle::SqlServer, "a]b[c", "[a]]b[c]"},
      {SqlStyle::Other, "x'y", "\"x'y\""},      {SqlStyle::Postgres, "", "\"\""},
      {SqlStyle::SqlServer, "", "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_identifier(c.style, c.name), c.expected) << c.name;
}

TEST(Quoting, DottedNameKeepsEmptyParts) {
  EXPECT_EQ(quote_dotted_name(SqlStyle::Postgres, "a.b"), "\"a\".\"b\"");
  EXPECT_EQ(quote_dotted_name(SqlStyle::Postgres, "a..b"), "\"a\".\"\".\"b\"");
  EXPECT_EQ(quote_dotted_name(SqlStyle::SqlServer, "a."), "[a].[]");
  EXPECT_EQ(quote_dotted_name(SqlStyle::MySql, "t"), "`t`");
}

TEST(Quoting, SplitSchemaAndNameCutsAtFirstDot) {
  EXPECT_EQ(split_schema_and_name("x.y.z"), (std::pair<std::string, std::string>{"x", "y.z"}));
  EXPECT_EQ(split_schema_and_name("t"), (std::pair<std::string, std::string>{"public", "t"}));
  EXPECT_EQ(split_schema_and_name(".t"), (std::pair<std::string, std::string>{"", "t"}));
}

struct QualifiedCase {
  SqlStyle style;
  std::optional<std::string_view> qualifier;
  std::string_view name;
  std::string_view expected;
};

TEST(Quoting, QualifiedNamePerStyle) {
  const QualifiedCase cases[] = {
      {SqlStyle::Postgres, "ignored", "x.y.z", "\"x\".\"y.z\""},
      {SqlStyle::Postgres, std::nullopt, "t", "\"public\".\"t\""},
      {SqlStyle::Sqlite, "main", "a.b", "\"a.b\""},
      {SqlStyle::SqlServer, "shop", "orders", "[shop].[dbo].[orders]"},
      {SqlStyle::SqlServer, "shop", "sales.orders", "[shop].[sales].[orders]"},
      {SqlStyle::SqlServer, "", "orders", "[orders]"},
      {SqlStyle::SqlServer, std::nullopt, "sales.orders", "[sales].[orders]"},
      {SqlStyle::MySql, "", "a.b", "`a.b`"},
      {SqlStyle::MySql, "db", "t", "`db`.`t`"},
      {SqlStyle::Other, std::nullopt, "a.b", "\"a.b\""},
      {SqlStyle::Other, "q", "n", "\"q\".\"n\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quote_qualified_name(c.style, c.qualifier, c.name), c.expected) << c.name;
}

TEST(Quoting, RenameTable) {
  EXPECT_EQ(build_rename_table_sql(SqlStyle::Postgres, "db", "s.t", "u"),
            "ALTER TABLE \"s\".\"t\" RENAME TO \"u\"");
  EXPECT_EQ(build_rename_table_sql(SqlStyle::Postgres, "db", "t", "u"),
            "ALTER TABLE \"public\".\"t\" RENAME TO \"u\"");
  EXPECT_EQ(build_rename_table_sql(SqlStyle::Sqlite, "db", "t", "u"), "ALTER TABLE \"t\" RENAME TO \"u\"");
  EXPECT_EQ(build_rename_table_sql(SqlStyle::MySql, "db", "t", "u"), "RENAME TABLE `db`.`t` TO `db`.`u`");
  EXPECT_EQ(build_rename_table_sql(SqlStyle::Other, "db", "t", "u"),
            "RENAME TABLE \"db\".\"t\" TO \"db\".\"u\"");
}

}  // namespace
}  // namespace quillmere
