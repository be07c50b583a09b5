// The reply text of ClickHouse results read from the local server, byte for byte, against files
// written from an earlier build.
#include <gtest/gtest.h>

#include "domain/database/query_result.h"
#include "domain/database/typed_param.h"
#include "providers/database/clickhouse/provider/clickhouse_provider.h"
#include "support/reply_golden.h"
#include "support/test_servers.h"

namespace quillmere::testing {
namespace {

// Every cell kind the provider converts, with the awkward values of each (no NaN or infinity:
// those are read as what they are, not as the earlier build's null).
constexpr const char* kTypedSelect =
    "SELECT toInt8(-128) AS i8, toUInt8(255) AS u8, toInt32(-2147483648) AS i32, "
    "toUInt32(4294967295) AS u32, toInt64(-9223372036854775808) AS i64, "
    "toUInt64(18446744073709551615) AS id, toFloat32(0.1) AS f32, toFloat64(-0.) AS neg_zero, "
    "1e300 AS big, 1e-300 AS small, 0.1 AS tenth, toDecimal64(-12345678.9012, 4) AS dec, "
    "toDecimal32(0, 2) AS dec_zero, 'quote \" backslash \\\\ slash / tab \\t nl \\n bell \\x07 del \\x7f' AS "
    "s, "
    "'é ü 中文 😀' AS uni, '' AS empty, toFixedString('ab', 4) AS fixed, toDate('2024-03-05') AS d, "
    "toDateTime('2024-03-05 13:45:07') AS dt, toUUID('61f0c404-5cb3-11e7-907b-a6006ad3dba0') AS uuid, "
    "CAST(NULL AS Nullable(String)) AS n, toNullable(7) AS nullable_seven, [1, -2, 3] AS ints, "
    "[toDecimal32(1.50, 2), toDecimal32(-2.25, 2)] AS decimals, [[1.5], [], [0.1, 1e300]] AS nested, "
    "['a\"b', '', 'c\\\\d'] AS texts, (1, 'x', [2]) AS tuple, [NULL, 1] AS with_null, "
    "CAST('b' AS Enum8('a' = 1, 'b' = 2)) AS enum, 1 = 1 AS flag, [toUInt64(18446744073709551615)] AS "
    "big_ids";

constexpr const char* kBenchSelect =
    "SELECT number AS id, number % 1000 AS qty, toDecimal64(number * 0.37, 2) AS price, number / 7 AS ratio, "
    "concat('item-', toString(number)) AS name FROM system.numbers";

class ClickHouseReplyGolden : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string url;
    QM_REQUIRE_TEST_SERVER(url, "QM_TEST_CLICKHOUSE_URL");
    provider_.connect(url);
  }

  ClickHouseProvider provider_{ProviderConnectionConfig{}};
};

TEST_F(ClickHouseReplyGolden, EveryCellKindWritesTheSameReplyText) {
  expect_reply_golden("clickhouse_types.txt", result_reply_text(provider_.execute_read(kTypedSelect, {})));
}

TEST_F(ClickHouseReplyGolden, TheBenchTableWritesTheSameReplyText) {
  expect_reply_golden("clickhouse_bench_20.txt",
                      result_reply_text(provider_.execute_read(std::string(kBenchSelect) + " LIMIT 20", {})));
  expect_reply_golden(
      "clickhouse_bench.sha256",
      result_reply_text(provider_.execute_read(std::string(kBenchSelect) + " LIMIT 100000", {})), true);
}

}  // namespace
}  // namespace quillmere::testing
