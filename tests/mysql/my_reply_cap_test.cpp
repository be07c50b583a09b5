// The caps on what one reply may cost: a value, a row's packet, and the rows of a result held in
// memory. A reply past one is refused naming the cap, and the provider goes on working.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "domain/database/explain_result.h"
#include "domain/database/query_result.h"
#include "my_fixture.h"

namespace quillmere {
namespace {

class MyReplyCapTest : public testing::MyProviderTest {
 protected:
  std::unique_ptr<MysqlProvider> capped(std::uint64_t value_bytes, std::uint64_t result_bytes) const {
    ProviderConnectionConfig config;
    config.max_connections = 1;
    config.max_value_bytes = value_bytes;
    config.max_result_bytes = result_bytes;
    return connect_here(config);
  }
};

struct OverTheCap {
  const char* name;
  const char* sql;
  ParamList params;
  const char* named;  // the part of the error that names the cap
  AppErrorKind kind = AppErrorKind::QUERY_001;
};

TEST_F(MyReplyCapTest, AReplyPastACapIsRefusedNamingItAndTheNextStatementWorks) {
  // Text protocol without values, the binary protocol with them.
  const std::vector<OverTheCap> cases = {
      {"a long text value", "SELECT REPEAT('x', 5000)", {}, "value cap (4096 bytes)"},
      {"a long value, prepared",
       "SELECT REPEAT('x', ?)",
       {TypedParam{std::int64_t{5000}}},
       "value cap (4096 bytes)"},
      {"a long binary value", "SELECT CAST(REPEAT('x', 5000) AS BINARY)", {}, "value cap (4096 bytes)"},
      {"many short rows",
       "SELECT seq, REPEAT('y', 100) FROM seq_1_to_10000",
       {},
       "result cap (200000 bytes)"},
      {"many short rows, prepared",
       "SELECT seq, REPEAT('y', 100) FROM seq_1_to_10000 WHERE seq > ?",
       {TypedParam{std::int64_t{0}}},
       "result cap (200000 bytes)"},
      // Past the packet limit the row is refused before it is read whole, and its connection
      // closed.
      {"a row past the packet limit",
       "SELECT REPEAT('x', 10 << 20) AS a, REPEAT('y', 10 << 20) AS b",
       {},
       "16777216 bytes one row may take",
       AppErrorKind::CONN_011},
  };
  auto provider = capped(4096, 200000);
  for (const OverTheCap& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<AppError> refused = error_of([&] { provider->execute_read(c.sql, c.params); });
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->is(c.kind)) << refused->code();
    EXPECT_NE(refused->message().find(c.named), std::string::npos) << refused->message();
    EXPECT_EQ(scalar(*provider, "SELECT 41 + 1"), 42);
  }
  // Within the caps the same reads answer.
  EXPECT_EQ(provider->execute_read("SELECT REPEAT('x', 4096)", {}).rows.size(), 1u);
  EXPECT_EQ(provider->execute_read("SELECT seq FROM seq_1_to_1000", {}).rows.size(), 1000u);
}

// A plan, estimated or measured, is a reply like any other: past the value cap it is refused.
TEST_F(MyReplyCapTest, APlanPastTheValueCapIsRefused) {
  auto provider = capped(4096, 200000);
  const std::string long_filter =
      "SELECT seq FROM seq_1_to_10 WHERE CONCAT(seq, '" + std::string(5000, 'x') + "') = 'a'";
  const std::function<void()> plans[] = {
      [&] { provider->explain(long_filter); },
      [&] { provider->explain_analyze(long_filter); },
  };
  for (const auto& plan : plans) {
    const std::optional<AppError> refused = error_of(plan);
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->message().find("value cap (4096 bytes)"), std::string::npos) << refused->message();
    EXPECT_EQ(scalar(*provider, "SELECT 41 + 1"), 42);
  }
  EXPECT_FALSE(provider->explain("SELECT seq FROM seq_1_to_10 WHERE seq = 3").raw.empty());
}

// A stream holds one chunk at a time: the result cap bounds the chunk, not the whole stream.
TEST_F(MyReplyCapTest, AStreamPastTheResultCapInTotalIsNotRefused) {
  auto provider = capped(4096, 200000);
  std::size_t rows = 0;
  provider->execute_read_streaming(
      "SELECT seq, REPEAT('y', 100) FROM seq_1_to_10000", {}, 500,
      [&](QueryResult part) { rows += part.rows.size(); }, std::nullopt);
  EXPECT_EQ(rows, 10000u);
}

}  // namespace
}  // namespace quillmere
