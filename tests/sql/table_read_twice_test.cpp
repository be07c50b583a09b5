/*
 * Checks may_read_a_table_twice, which tells whether one query names the same table more than once
 * among its row sources. Derived tables and CTEs are looked through to the tables beneath them,
 * and both sides of a UNION count together.
 */
#include "support/sql/table_read_twice.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

TEST(TableReadTwice, ATableNamedTwiceAmongTheRowSourcesOfAQuery) {
  const struct {
    const char* sql;
    // False also stands for "not known" and for reads outside the row sources, so it does not
    // prove a single read: w inside WHERE id IN (SELECT id FROM w) is not counted.
    bool twice;
  } cases[] = {
      {"SELECT a.id, b.id FROM w a JOIN w b ON b.p = a.id", true},
      {"SELECT * FROM w a, w b", true},
      {"SELECT * FROM public.w JOIN W ON true", true},
      {"SELECT * FROM w JOIN (v JOIN w x ON true) ON true", true},
      {"SELECT * FROM w a JOIN (SELECT * FROM (SELECT * FROM w) i) b ON true", true},
      {"WITH x AS (SELECT * FROM w) SELECT * FROM x JOIN w ON true", true},
      {"WITH x AS (SELECT * FROM w) SELECT * FROM x a, x b", true},
      {"WITH x AS (SELECT * FROM w), y AS (SELECT * FROM x) SELECT * FROM y JOIN x ON true", true},
      {"SELECT * FROM w UNION ALL SELECT * FROM w", true},
      {"select * from w a natural join w b", true},
      {"SELECT * FROM w a CROSS JOIN LATERAL (SELECT * FROM w) b", true},
      {"SELECT * FROM \"public\".\"w\" LIMIT 100 OFFSET 0", false},
      {"SELECT * FROM w ORDER BY a, b", false},
      {"SELECT * FROM w", false},
      {"SELECT * FROM w JOIN v ON v.id = w.id", false},
      {"SELECT * FROM (SELECT * FROM w) d", false},
      {"WITH x AS (SELECT * FROM w) SELECT * FROM x", false},
      {"SELECT * FROM w WHERE id IN (SELECT id FROM w)", false},
      {"SELECT (SELECT max(id) FROM w) FROM w", false},
      {"SELECT * FROM generate_series(1, 3) g, generate_series(1, 3) h", false},
      // A CTE hides a table of its name.
      {"WITH w AS (SELECT * FROM v) SELECT * FROM w", false},
      // Not one query, or no query at all: nothing is known.
      {"SELECT * FROM w a JOIN w b ON", false},
      {"SELECT * FROM w a, w b; SELECT 1", false},
      {"DELETE FROM w USING w b", false},
  };
  // The y JOIN x row shows the counting through CTEs: y leads to x and on to w, x leads to w
  // again, which makes two. Names match without regard to schema or bare-word case, so public.w
  // and W are one table, while a repeated function call is no table at all.
  for (const auto& c : cases) {
    EXPECT_EQ(may_read_a_table_twice(c.sql, SqlDialect::Postgres), c.twice) << c.sql;
  }
}

}  // namespace
}  // namespace quillmere
