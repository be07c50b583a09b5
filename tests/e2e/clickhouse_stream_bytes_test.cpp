// The channel messages of ClickHouse streams, byte for byte as the executable writes them: a
// table of every column type the provider converts, and a result of many chunks with a binary
// String column, against files written from an earlier build.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "support/clickhouse_connection_config.h"
#include "support/process_session.h"
#include "support/reply_golden.h"
#include "support/test_servers.h"

namespace quillmere::testing {
namespace {

constexpr const char* kColumns =
    "id UInt64, i8 Int8, u8 UInt8, i16 Int16, u16 UInt16, i32 Int32, u32 UInt32, i64 Int64, u64 UInt64, "
    "f32 Float32, f64 Float64, dec64 Decimal64(4), dec32 Decimal32(2), dec128 Decimal128(10), s String, "
    "fixed FixedString(4), d Date, dt DateTime, uuid UUID, e8 Enum8('a' = 1, 'b' = 2), "
    "e16 Enum16('x' = 1000, 'y' = -1000), ns Nullable(String), ni Nullable(Int32), nf Nullable(Float64), "
    "ints Array(Int32), floats Array(Float64), texts Array(String), with_null Array(Nullable(UInt8)), "
    "nested Array(Array(Float64)), tup Tuple(Int32, String, Array(UInt64))";

constexpr const char* kRows =
    "(1, -128, 255, -32768, 65535, -2147483648, 4294967295, -9223372036854775808, 18446744073709551615, "
    "0.1, 1e300, -12345678.9012, 0, 1234567890123456789.0123456789, "
    "'quote \" backslash \\\\ slash / tab \\t nl \\n bell \\x07 del \\x7f', 'ab', '2024-03-05', "
    "'2024-03-05 13:45:07', '61f0c404-5cb3-11e7-907b-a6006ad3dba0', 'b', 'y', NULL, 7, NULL, [1, -2, 3], "
    "[1.5, -0., 1e300], ['a\"b', '', 'c\\\\d'], [NULL, 1], [[1.5], [], [0.1, 1e300]], (1, 'x', [2])), "
    "(2, 127, 0, 32767, 0, 2147483647, 0, 9223372036854775807, 0, -0., -0., 0.0001, -0.01, -1, "
    "'é ü 中文 😀', '', '1970-01-02', '2000-01-01 00:00:00', '00000000-0000-0000-0000-000000000000', 'a', "
    "'x', 'text', -7, 0.5, [], [], [], [], [], (0, '', [])), "
    "(3, 0, 1, 0, 1, 0, 1, 0, 1, nan, inf, 1, 1, 1, '{\"json\": [1]}', 'abcd', '2024-12-31', "
    "'2024-12-31 23:59:59', '00000000-0000-0000-0000-000000000001', 'a', 'y', '', NULL, -inf, [0], "
    "[nan, inf, -inf], ['é'], [NULL], [[nan]], (-1, 'y', [18446744073709551615]))";

// Many chunks of a growing size; row 10's name is not UTF-8, which shows the column as Base64 in
// every chunk.
constexpr const char* kManyRows =
    "SELECT number AS id, toUInt32(number % 1000) AS qty, toDecimal64(number * 0.37, 2) AS price, "
    "number / 7 AS ratio, if(number = 10, unhex('c328ff'), concat('item-', toString(number))) AS name, "
    "toDateTime('2024-01-01 00:00:00') + number AS created_at FROM system.numbers LIMIT 1300";

// What changes from stream to stream: the channel, the elapsed time and the database's name.
std::string stable_text(const std::vector<std::string>& lines, const std::string& database) {
  std::string text;
  for (const std::string& line : lines) {
    std::string stable = std::regex_replace(line, std::regex("__CHANNEL__:[0-9]+"), "__CHANNEL__:0");
    stable = std::regex_replace(stable, std::regex("\"elapsedMs\":[0-9]+"), "\"elapsedMs\":0");
    text += std::regex_replace(stable, std::regex(database), "DATABASE") + "\n";
  }
  return text;
}

class ClickHouseStreamBytes : public ::testing::Test {
 protected:
  void connect(const std::string& url) {
    const std::optional<Json> config = clickhouse_connection_config(url);
    ASSERT_TRUE(config) << url;
    const Json created = session_.request(
        "connections_create", {{"data", {{"name", "ch"}, {"type", "clickhouse"}, {"config", *config}}}});
    ASSERT_TRUE(created.contains("ok")) << created.dump();
    id_ = created["ok"]["id"];
    ASSERT_EQ(session_.request("connections_connect", {{"id", id_}}).value("ok", Json("missing")), nullptr);
  }
  void run(const std::string& sql) {
    const Json reply = session_.request("db_queries_execute", {{"connectionId", id_}, {"query", sql}});
    EXPECT_TRUE(reply.contains("ok")) << sql << ": " << reply.dump();
  }
  // The channel lines of one stream of `sql`, which must answer null and end in `last_type`.
  std::vector<std::string> stream(const std::string& sql, const std::string& last_type = "done") {
    const std::size_t before = session_.channel_lines().size();
    const std::string channel = "__CHANNEL__:" + std::to_string(++channels_);
    const Json reply = session_.request(
        "db_queries_execute_stream",
        {{"connectionId", id_},
         {"query", sql},
         {"options",
          {{"queryId", "stream-bytes-" + std::to_string(channels_)}, {"autoLimit", {{"mode", "disabled"}}}}},
         {"onEvent", channel}});
    EXPECT_EQ(reply.value("ok", Json("missing")), nullptr) << reply.dump();
    std::vector<std::string> lines(session_.channel_lines().begin() + static_cast<std::ptrdiff_t>(before),
                                   session_.channel_lines().end());
    const std::string last = lines.empty() ? std::string() : lines.back();
    EXPECT_NE(last.find("\"type\":\"" + last_type + "\""), std::string::npos) << last.substr(0, 600);
    return lines;
  }

  QuillmereSession session_;
  std::string id_;
  int channels_ = 0;
};

TEST_F(ClickHouseStreamBytes, EveryColumnTypeAndManyChunksWriteTheSameMessages) {
  std::string url;
  QM_REQUIRE_TEST_SERVER(url, "QM_TEST_CLICKHOUSE_URL");
  ASSERT_NO_FATAL_FAILURE(connect(url));
  const std::string database = "qm_e2e_stream_bytes_" + std::to_string(::getpid());
  run("CREATE DATABASE " + database);
  run("CREATE TABLE " + database + ".every_type (" + kColumns + ") ENGINE = MergeTree ORDER BY id");
  run("INSERT INTO " + database + ".every_type VALUES " + kRows);

  // Twice each: what a connection keeps between streams must not change a later one.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    expect_reply_golden(
        "clickhouse_stream_every_type.txt",
        stable_text(stream("SELECT * FROM " + database + ".every_type ORDER BY id"), database));
    expect_reply_golden("clickhouse_stream_many_chunks.sha256", stable_text(stream(kManyRows), database),
                        true);
  }
  run("DROP DATABASE " + database);
  EXPECT_EQ(session_.finish(), 0);
}

// A column whose cells turn to bytes after its first chunks cannot be shown in one form: the
// stream ends with the error that says so, not with the cancel the provider then meets.
TEST_F(ClickHouseStreamBytes, AColumnTurningBinaryEndsTheStreamNamingIt) {
  std::string url;
  QM_REQUIRE_TEST_SERVER(url, "QM_TEST_CLICKHOUSE_URL");
  ASSERT_NO_FATAL_FAILURE(connect(url));
  const std::vector<std::string> lines = stream(
      "SELECT number AS id, if(number = 700, unhex('c328ff'), 'text') AS name FROM system.numbers LIMIT 1300",
      "error");
  ASSERT_FALSE(lines.empty());
  const Json last = Json::parse(lines.back())["message"]["data"];
  EXPECT_EQ(last["code"], "QUERY_001") << last.dump();
  EXPECT_NE(
      last["message"].get<std::string>().find("Column \"name\" holds bytes that are not UTF-8 after its "
                                              "first 625 rows were sent as text"),
      std::string::npos)
      << last.dump();
  EXPECT_EQ(session_.finish(), 0);
}

}  // namespace
}  // namespace quillmere::testing
