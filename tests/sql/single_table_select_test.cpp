/*
 * Checks when a query is recognized as reading from exactly one table, and what is reported about
 * it. extract_source_table answers with the table and its optional schema, or with nothing when
 * the source is not one plain table. parse_single_table_select is the looser step: it also accepts
 * derived tables, table functions and three-part names, and describes the projection and the FROM
 * item.
 */
#include "support/sql/single_table_select.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

struct SourceCase {
  SqlDialect dialect;
  std::string_view sql;
  // The table comes first and the schema second, the reverse of their order in SQL: shop.orders
  // gives {"orders", "shop"}. An empty optional means that no single source table is expected.
  std::optional<SourceTable> expected;
};

// Only the outer FROM decides. The subquery in "x IN (SELECT y FROM u, v)" names two tables and
// the answer is still t, whereas a join, a comma, a set operation or a WITH at the outer level
// gives nothing.
TEST(SingleTableSelect, ExtractSourceTable) {
  // Names are returned without their quotes and with doubled quotes undone, so "a""b" becomes a"b.
  // Aliases, table hints and locking clauses do not get in the way, but ONLY and TABLESAMPLE do.
  const SourceCase cases[] = {
      {SqlDialect::Postgres, "SELECT a, b FROM shop.orders WHERE id = 1 ORDER BY a LIMIT 10",
       SourceTable{"orders", "shop"}},
      {SqlDialect::Postgres, "  select * from \"My Table\"", SourceTable{"My Table", std::nullopt}},
      {SqlDialect::Postgres, "SELECT * FROM \"a\"\"b\" AS x", SourceTable{"a\"b", std::nullopt}},
      {SqlDialect::MySql, "SELECT * FROM `shop`.`t` t1 WHERE a > 1", SourceTable{"t", "shop"}},
      {SqlDialect::SqlServer, "SELECT TOP 10 * FROM [dbo].[Orders] WITH (NOLOCK)",
       SourceTable{"Orders", "dbo"}},
      {SqlDialect::Sqlite, "SELECT DISTINCT a FROM t GROUP BY a", SourceTable{"t", std::nullopt}},
      {SqlDialect::Postgres, "SELECT * FROM t FOR UPDATE", SourceTable{"t", std::nullopt}},
      {SqlDialect::Postgres, "SELECT count(*) FROM t WHERE x IN (SELECT y FROM u, v)",
       SourceTable{"t", std::nullopt}},
      {SqlDialect::Postgres, "SELECT * FROM a JOIN b ON a.id = b.id", std::nullopt},
      {SqlDialect::Postgres, "SELECT * FROM a, b", std::nullopt},
      {SqlDialect::SqlServer, "SELECT * FROM a CROSS APPLY f(a.x)", std::nullopt},
      {SqlDialect::Postgres, "SELECT 1 FROM a UNION SELECT 2 FROM b", std::nullopt},
      {SqlDialect::Postgres, "WITH c AS (SELECT 1) SELECT * FROM c", std::nullopt},
      {SqlDialect::Postgres, "SELECT * FROM (SELECT * FROM t) s", std::nullopt},
      {SqlDialect::Postgres, "SELECT * FROM generate_series(1, 3)", std::nullopt},
      {SqlDialect::Postgres, "SELECT * FROM ONLY t", std::nullopt},
      {SqlDialect::Postgres, "SELECT * FROM t TABLESAMPLE SYSTEM (10)", std::nullopt},
      {SqlDialect::Postgres, "SELECT * FROM t; SELECT * FROM u", std::nullopt},
      {SqlDialect::Postgres, "SELECT 1", std::nullopt},
      {SqlDialect::Postgres, "SELECT * FROM db.schema.t", std::nullopt},
      {SqlDialect::Postgres, "(SELECT * FROM t)", std::nullopt},
      {SqlDialect::Postgres, "VALUES (1)", std::nullopt},
      {SqlDialect::Postgres, "DELETE FROM t", std::nullopt},
      {SqlDialect::Postgres, "", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = extract_source_table(c.sql, c.dialect);
    EXPECT_EQ(got, c.expected) << c.sql << " gave " << (got ? got->table : "nothing");
  }
}

// Counterpart of the db.schema.t row above: SourceTable has room for a table and one schema, so
// extraction gives nothing, while the parser still returns all three parts in written order.
TEST(SingleTableSelect, ThreePartNameStillParses) {
  const auto select = parse_single_table_select("SELECT * FROM db.schema.t", SqlDialect::Postgres);
  // ASSERT and not EXPECT, because the lines below dereference the optional.
  ASSERT_TRUE(select);
  EXPECT_EQ(select->from.kind, FromItemKind::Table);
  EXPECT_EQ(select->from.name, (std::vector<std::string>{"db", "schema", "t"}));
}

TEST(SingleTableSelect, ProjectionAndFromKinds) {
  const auto star = parse_single_table_select("SELECT * FROM t", SqlDialect::Postgres);
  ASSERT_TRUE(star);
  ASSERT_EQ(star->projection.size(), 1u);
  EXPECT_EQ(star->projection[0].kind, SelectItemKind::Wildcard);

  // Only commas outside parentheses separate items, so f(x, y) is one item and the list has four.
  // An item's text keeps its alias, as in "a + 1 AS b".
  const auto items =
      parse_single_table_select("SELECT t.*, a + 1 AS b, f(x, y), s.t.* FROM t", SqlDialect::Postgres);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->projection.size(), 4u);
  EXPECT_EQ(items->projection[0].kind, SelectItemKind::QualifiedWildcard);
  EXPECT_EQ(items->projection[1].kind, SelectItemKind::Expression);
  EXPECT_EQ(items->projection[1].text, "a + 1 AS b");
  EXPECT_EQ(items->projection[2].text, "f(x, y)");
  EXPECT_EQ(items->projection[3].kind, SelectItemKind::QualifiedWildcard);

  const auto excluded = parse_single_table_select("SELECT * EXCLUDE (a) FROM t", SqlDialect::ClickHouse);
  ASSERT_TRUE(excluded);
  EXPECT_EQ(excluded->projection[0].kind, SelectItemKind::WildcardWithOptions);

  // A subquery or function in FROM parses successfully and differs from a table only in its kind.
  // Code that needs a real table must therefore check the kind, not just that parsing worked.
  const auto derived = parse_single_table_select("SELECT * FROM (SELECT 1) s", SqlDialect::MySql);
  ASSERT_TRUE(derived);
  EXPECT_EQ(derived->from.kind, FromItemKind::Derived);

  const auto function =
      parse_single_table_select("SELECT * FROM generate_series(1, 3) g", SqlDialect::Postgres);
  ASSERT_TRUE(function);
  EXPECT_EQ(function->from.kind, FromItemKind::TableFunction);
  EXPECT_EQ(function->from.name, (std::vector<std::string>{"generate_series"}));
}

}  // namespace
}  // namespace quillmere
