// The reply text of SQLite results, byte for byte, against files written from an earlier build.
#include <gtest/gtest.h>

#include "sqlite_test_db.h"
#include "support/reply_golden.h"

namespace quillmere::testing {
namespace {

// Adds nothing to the fixture. GoogleTest names a suite after its class, so the subclass gives the
// golden tests a suite name to select them by.
class SqliteReplyGolden : public SqliteTest {};

TEST_F(SqliteReplyGolden, EveryStorageClassWritesTheSameReplyText) {
  write(
      "CREATE TABLE typed (i INTEGER, r REAL, n NUMERIC, t TEXT, b BLOB, flag BOOLEAN, d DATETIME, j JSON)");
  // The rows hold the edge values of their columns: both ends of the 64-bit range, control
  // characters, an empty blob beside a NULL, and blobs cast to TEXT whose bytes aren't valid
  // UTF-8.
  write(
      "INSERT INTO typed VALUES "
      "(9223372036854775807, 1e300, 1.5, 'quote \" backslash \\ slash / tab ' || char(9) || ' nl ' || "
      "char(10) || "
      "' bell ' || char(7) || ' del ' || char(127), x'00ff10', 1, '2024-03-05 13:45:07', '{\"a\": [1, "
      "2.50]}'), "
      "(-9223372036854775808, -0.0, 10, 'é ü 中文 😀', x'', 0, '2024-03-05', '[1,\"x\"]'), "
      "(9007199254740993, 0.1, 'text in numeric', CAST(x'61ff62c3' AS TEXT), NULL, NULL, NULL, NULL), "
      "(NULL, NULL, NULL, CAST(x'e282' AS TEXT), x'c3a9', 2, 1700000000, 'not json')");
  expect_reply_golden("sqlite_types.txt", result_reply_text(read("SELECT * FROM typed")));
  expect_reply_golden(
      "sqlite_expressions.txt",
      result_reply_text(read("SELECT 1, 2.0, 'x', NULL, x'41', 1 = 1, 7 / 2.0, -5 % 3, 'é'")));
}

TEST_F(SqliteReplyGolden, TheBenchTableWritesTheSameReplyText) {
  write(
      "CREATE TABLE bench_wide (id INTEGER PRIMARY KEY, qty INTEGER, price NUMERIC, ratio REAL, name TEXT, "
      "active BOOLEAN, created_at TEXT, day TEXT, ref TEXT, attrs TEXT)");
  // Every value is computed from `g` and fixed dates, with no clock or random source, so each run
  // writes the same text. For g = 1 that is qty 1, price 0.37, item-1 and 2024-01-01 00:01:00.
  write(
      "WITH RECURSIVE s(g) AS (SELECT 1 UNION ALL SELECT g + 1 FROM s WHERE g < 100000) "
      "INSERT INTO bench_wide SELECT g, g % 1000, round(g * 0.37, 2), g / 7.0, 'item-' || g, g % 3 = 0, "
      "datetime('2024-01-01', '+' || g || ' minutes'), date('2024-01-01', '+' || (g % 365) || ' days'), "
      "printf('%016x%016x', g * 2654435761, g * 40503), json_object('k', g % 10, 'tag', 'tag-' || (g % 50)) "
      "FROM s");
  // There is no ORDER BY: SQLite scans this table in rowid order, which puts ids 1 to 20 first.
  expect_reply_golden("sqlite_bench_wide_20.txt",
                      result_reply_text(read("SELECT * FROM bench_wide LIMIT 20")));
  expect_reply_golden("sqlite_bench_wide.sha256", result_reply_text(read("SELECT * FROM bench_wide")), true);
}

}  // namespace
}  // namespace quillmere::testing
