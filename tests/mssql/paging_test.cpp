#include <gtest/gtest.h>

#include "providers/database/mssql/mssql_paging.h"
#include "support/sql/sql_classifier.h"

using namespace quillmere;

namespace {

TEST(MssqlPaging, PagedStatementsByShape) {
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT * FROM t ORDER BY id", "SELECT * FROM t ORDER BY id\nOFFSET 100 ROWS FETCH NEXT 50 ROWS ONLY"},
      {"  SELECT * FROM t ORDER BY id;  ",
       "SELECT * FROM t ORDER BY id\nOFFSET 100 ROWS FETCH NEXT 50 ROWS ONLY"},
      {"SELECT * FROM t",
       "SELECT * FROM (\nSELECT * FROM t\n) AS __qm_page ORDER BY (SELECT NULL) OFFSET 100 ROWS FETCH NEXT "
       "50 ROWS ONLY"},
      {"SELECT TOP 10 * FROM t ORDER BY id",
       "SELECT * FROM (\nSELECT TOP 10 * FROM t ORDER BY id\n) AS __qm_page ORDER BY (SELECT NULL) OFFSET "
       "100 ROWS "
       "FETCH NEXT 50 ROWS ONLY"},
      {"WITH c AS (SELECT 1 AS a) SELECT a FROM c",
       "WITH c AS (SELECT 1 AS a) SELECT a FROM c\nORDER BY (SELECT NULL) OFFSET 100 ROWS FETCH NEXT 50 ROWS "
       "ONLY"},
      {"WITH c AS (SELECT 1 AS a) SELECT TOP 5 a FROM c", "WITH c AS (SELECT 1 AS a) SELECT TOP 5 a FROM c"},
      {"SELECT * FROM t ORDER BY id OPTION (RECOMPILE)", "SELECT * FROM t ORDER BY id OPTION (RECOMPILE)"},
      {"SELECT * FROM t OPTION (MAXDOP 1) -- hint", "SELECT * FROM t OPTION (MAXDOP 1) -- hint"},
      {"SELECT 'OPTION (x)' AS [option] FROM t ORDER BY 1",
       "SELECT 'OPTION (x)' AS [option] FROM t ORDER BY 1\nOFFSET 100 ROWS FETCH NEXT 50 ROWS ONLY"},
  };
  for (const auto& [statement, paged] : cases) {
    SCOPED_TRACE(statement);
    EXPECT_EQ(mssql_paged_statement(statement, 50, 100), paged);
  }
}

// A derived table needs every column named once, and FOR JSON / FOR XML take no clause after
// them: such statements run as written and the page is taken from their rows.
TEST(MssqlPaging, WrapsOnlyWhatKeepsItsColumnNames) {
  using S = MssqlPagingShape;
  const std::pair<const char*, S> cases[] = {
      {"SELECT id, name FROM dbo.customers", S::Wrap},
      {"SELECT * FROM t", S::Wrap},
      {"SELECT t.* FROM t", S::Wrap},
      {"SELECT TOP 10 a.id FROM t AS a", S::Wrap},
      {"SELECT n = COUNT(*), CAST(x AS int) AS c, y z, [my col], t.[q], 'a' AS s FROM t", S::Wrap},
      {"SELECT COUNT(*) FROM dbo.t", S::ReadThrough},
      {"SELECT @@VERSION", S::ReadThrough},
      {"SELECT @@ROWCOUNT AS n FROM t", S::Wrap},
      {"SELECT a + b FROM t", S::ReadThrough},
      {"SELECT CASE WHEN a = 1 THEN 1 ELSE 2 END FROM t", S::ReadThrough},
      {"SELECT id, ID FROM t", S::ReadThrough},
      {"SELECT t.id, u.id FROM t, u", S::ReadThrough},
      {"SELECT a.id, b.id FROM a JOIN b ON a.k = b.k", S::ReadThrough},
      {"SELECT *, id FROM t", S::ReadThrough},
      {"SELECT 1 AS a UNION ALL SELECT 2", S::ReadThrough},
      {"SELECT id FROM t FOR JSON PATH", S::ReadThrough},
      {"SELECT id FROM t ORDER BY id FOR XML AUTO", S::ReadThrough},
      {"SELECT 'FOR JSON' AS f FROM t", S::Wrap},
      {"SELECT id FROM t ORDER BY id", S::AppendToOrderBy},
  };
  for (const auto& [statement, shape] : cases) {
    SCOPED_TRACE(statement);
    EXPECT_EQ(mssql_paging_shape(statement), shape);
  }
  EXPECT_EQ(mssql_paged_statement("SELECT COUNT(*) FROM dbo.t;", 50, 100), "SELECT COUNT(*) FROM dbo.t");
}

PagingEligibility eligibility(std::string_view statement) {
  return mssql_paging_eligibility(statement, inspect_query_for_limit(statement, SqlDialect::SqlServer));
}

TEST(MssqlPaging, EligibilityAndOwnLimits) {
  EXPECT_EQ(eligibility("SELECT * FROM t ORDER BY id OFFSET 0 ROWS FETCH NEXT 5 ROWS ONLY"),
            PagingEligibility::HasOwnLimit);
  EXPECT_EQ(eligibility("SELECT 1; SELECT 2"), PagingEligibility::NotPageable);
  EXPECT_EQ(eligibility("WITH c AS (SELECT 1 AS a) SELECT TOP 5 a FROM c"), PagingEligibility::NotPageable);
  EXPECT_EQ(eligibility("SELECT TOP 10 * FROM t"), PagingEligibility::Eligible);
  EXPECT_TRUE(mssql_has_row_limit("SELECT TOP 5 * FROM t"));
  EXPECT_TRUE(mssql_has_row_limit("SELECT * FROM t ORDER BY a OFFSET 1 ROWS FETCH NEXT 2 ROWS ONLY"));
  EXPECT_FALSE(mssql_has_row_limit("SELECT * FROM t"));
  EXPECT_FALSE(mssql_has_row_limit("SELECT (((("));
}

}  // namespace
