#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "domain/database/column_info.h"
#include "domain/database/query_canceller.h"
#include "domain/database/query_result.h"
#include "domain/database/table_list_entry.h"
#include "domain/database/typed_param.h"
#include "providers/database/clickhouse/provider/clickhouse_provider.h"
#include "support/expect_app_error.h"
#include "support/test_servers.h"

namespace quillmere {
namespace {

// Against the local ClickHouse 18.16 (scripts/test-servers). Each test works in a database of its
// own, so suites running at the same time do not meet.
class ClickHouseServer : public ::testing::Test {
 protected:
  void SetUp() override {
    QM_REQUIRE_TEST_SERVER(url_, "QM_TEST_CLICKHOUSE_URL");
    provider_.connect(url_);
  }
  void TearDown() override {
    if (!database_.empty() && provider_.is_connected())
      provider_.execute_write("DROP DATABASE IF EXISTS " + database_, {});
  }
  // A fresh database for this test, made the provider's current one.
  void use_own_database() {
    database_ = "qm_ch_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
    provider_.execute_write("DROP DATABASE IF EXISTS " + database_, {});
    provider_.create_database(database_, std::nullopt);
    provider_.switch_database(database_);
  }
  // The URL with other credentials: "qm:qmpass@" replaced by `credentials`.
  std::string with_credentials(const std::string& credentials) const {
    std::string url = url_;
    return url.replace(url.find("qm:qmpass@"), 10, credentials);
  }

  std::string url_;
  std::string database_;
  ClickHouseProvider provider_{ProviderConnectionConfig{}};
};

TEST_F(ClickHouseServer, HandshakeFailuresNameTheServersCode) {
  ClickHouseProvider other{ProviderConnectionConfig{}};
  for (const auto& [credentials, code] :
       {std::pair{"qm:wrong@", "Code: 193"}, std::pair{"qm@", "Code: 194"}}) {
    try {
      other.connect(with_credentials(credentials));
      ADD_FAILURE() << credentials;
    } catch (const AppError& error) {
      EXPECT_TRUE(error.is(AppErrorKind::CONN_001));
      EXPECT_EQ(error.message().rfind("ClickHouse connection handshake failed: ", 0), 0u);
      EXPECT_NE(error.message().find(code), std::string::npos) << error.message();
      EXPECT_EQ(error.message().find("wrong@"), std::string::npos);
    }
  }
  EXPECT_FALSE(other.is_connected());
  provider_.disconnect();
  testing::expect_app_error([&] { provider_.execute_read("SELECT 1", {}); }, AppErrorKind::CONN_008,
                            "Not connected to ClickHouse");
}

TEST_F(ClickHouseServer, ReadsKeepWideNumbersAsSent) {
  const QueryResult result = provider_.execute_read(
      "SELECT toDecimal64('12345678901234.5678', 4) AS d, toUInt64(18446744073709551615) AS id, toUInt32(7) "
      "AS u32, "
      "toUInt8(7) AS u8",
      {});
  ASSERT_EQ(result.rows.size(), 1u);
  EXPECT_EQ(result.rows.cell_json(0, 0), "12345678901234.5678");
  EXPECT_EQ(result.rows.cell_json(0, 1), "18446744073709551615");
  EXPECT_EQ(result.rows.cell_json(0, 2), "7");
  EXPECT_EQ(result.rows.cell_json(0, 3), 7);
  EXPECT_TRUE(result.columns[1].primary_key);
  EXPECT_EQ(result.columns[1].editability, Editability::Readonly);

  try {
    provider_.execute_read("SELECT * FROM nope", {});
    ADD_FAILURE() << "a missing table was read";
  } catch (const AppError& error) {
    EXPECT_EQ(error.message().rfind("ClickHouse error (404): Code: 60, ", 0), 0u) << error.message();
  }
  testing::expect_app_error(
      [&] { provider_.execute_read("SELECT 1 ? 2 : 3", {}); }, AppErrorKind::VALID_001,
      "ClickHouse mutation placeholder/param count mismatch: 1 `?` placeholder(s) for 0 "
      "param(s)");
  EXPECT_EQ(provider_.execute_read("SELECT ? AS s, ? AS n", {{std::string("it's \\")}, {std::int64_t{-3}}})
                .rows.cell_json(0, 0),
            "it's \\");
}

// Decimals inside arrays and tuples arrive as JSON numbers: a container holding one that a
// double would change is shown as its text, other containers as their JSON value.
TEST_F(ClickHouseServer, ContainersWithWideDecimalsAreShownAsTheirText) {
  const QueryResult result = provider_.execute_read(
      "SELECT [toDecimal128('0.1000000000000000055511151231257827', 34)] AS wide, "
      "tuple(toDecimal128('12345678901234567890123', 0), 'k') AS keyed, [toDecimal32('1.25', 2)] AS narrow, "
      "[1.5, -2.0] AS floats",
      {});
  ASSERT_EQ(result.rows.size(), 1u);
  const ResultRows::CellView wide = result.rows.cell(0, 0);
  EXPECT_EQ(wide.type, CellType::Text);
  EXPECT_EQ(wide.text, "[0.1000000000000000055511151231257827]");
  const ResultRows::CellView keyed = result.rows.cell(0, 1);
  EXPECT_EQ(keyed.type, CellType::Text);
  EXPECT_EQ(keyed.text, R"([12345678901234567890123,"k"])");
  EXPECT_EQ(result.rows.cell(0, 2).type, CellType::Json);
  EXPECT_EQ(result.rows.cell_json(0, 2), Json::parse("[1.25]"));
  EXPECT_EQ(result.rows.cell_json(0, 3), Json::parse("[1.5, -2]"));
}

TEST_F(ClickHouseServer, CancelStopsATrackedReadOnTheServer) {
  const QueryId id = "qm-cancel-" + std::to_string(::getpid());
  const std::shared_ptr<QueryCanceller> canceller = provider_.query_canceller();
  auto read = std::async(std::launch::async, [&] {
    return provider_.execute_read_tracked(id, "SELECT count() FROM numbers(100000000000)", {});
  });
  // The statement is registered before its request goes out; give the server a moment to start it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const CancelReport report = canceller->cancel(id);
  EXPECT_EQ(report.outcome, CancelOutcome::Confirmed);
  ASSERT_EQ(read.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  try {
    read.get();
    ADD_FAILURE() << "the cancelled read completed";
  } catch (const AppError& error) {
    EXPECT_EQ(error.message().rfind("ClickHouse error (500): Code: 394, ", 0), 0u) << error.message();
  }
  EXPECT_EQ(canceller->cancel(id).outcome, CancelOutcome::NotTracked);
}

TEST_F(ClickHouseServer, TableColumnsComeInTheirDeclaredOrder) {
  use_own_database();
  provider_.execute_write("CREATE TABLE t (z UInt32, b String, a Nullable(UInt8), m Float64) ENGINE = Memory",
                          {});
  std::vector<std::string> names;
  for (const ColumnInfo& column : provider_.get_table_columns(std::nullopt, "t")) {
    names.push_back(column.name);
    EXPECT_EQ(column.ordinal_position, static_cast<std::int32_t>(names.size() - 1));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"z", "b", "a", "m"}));
}

TEST_F(ClickHouseServer, UpdateBecomesAMutation) {
  use_own_database();
  provider_.execute_write("CREATE TABLE t (id UInt32, a String, b UInt8) ENGINE = MergeTree() ORDER BY id",
                          {});
  provider_.execute_write("INSERT INTO t VALUES (1, 'old', 0), (2, 'keep', 0)", {});
  provider_.execute_write("UPDATE t SET a = ?, b = 2 WHERE id = ?;", {{std::string("x")}, {std::int32_t{1}}});
  const std::string done = "SELECT count() FROM system.mutations WHERE database = '" + database_ +
                           "' AND table = 't' AND is_done = 0";
  for (int i = 0; i < 100 && provider_.execute_read(done, {}).rows.cell_json(0, 0) != "0"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const QueryResult rows = provider_.execute_read("SELECT id, a, b FROM t ORDER BY id", {});
  ASSERT_EQ(rows.rows.size(), 2u);
  EXPECT_EQ(rows.rows.cell_json(0, 1), "x");
  EXPECT_EQ(rows.rows.cell_json(0, 2), 2);
  EXPECT_EQ(rows.rows.cell_json(1, 1), "keep");
  EXPECT_EQ(provider_.list_tables(std::nullopt, false).at(0).name, "t");
  EXPECT_EQ(provider_.get_table_ddl(std::nullopt, "t").rfind("CREATE TABLE " + database_ + ".t", 0), 0u);
  const auto databases = provider_.list_databases();
  EXPECT_NE(std::find(databases.begin(), databases.end(), database_), databases.end());
  EXPECT_EQ(std::find(databases.begin(), databases.end(), "system"), databases.end());
}

TEST_F(ClickHouseServer, AReadOnlyConnectionCannotWrite) {
  ProviderConnectionConfig config;
  config.read_only = true;
  ClickHouseProvider read_only{config};
  read_only.connect_with_config(url_, config);
  EXPECT_EQ(read_only.execute_read("SELECT 1 AS one", {}).rows.cell_json(0, 0), 1);
  try {
    read_only.create_database("qm_ch_never_made", std::nullopt);
    ADD_FAILURE() << "a read-only connection created a database";
  } catch (const AppError& error) {
    EXPECT_NE(error.message().find("Code: 164"), std::string::npos) << error.message();
  }
}

TEST_F(ClickHouseServer, SwitchingToAMissingDatabaseKeepsTheOldOne) {
  use_own_database();
  try {
    provider_.switch_database("qm_ch_missing_database");
    ADD_FAILURE() << "switched to a missing database";
  } catch (const AppError& error) {
    EXPECT_EQ(error.message().rfind("ClickHouse connection handshake failed: ", 0), 0u) << error.message();
  }
  EXPECT_EQ(provider_.current_database(), database_);
  EXPECT_EQ(provider_.execute_read("SELECT currentDatabase()", {}).rows.cell_json(0, 0), database_);
}

// 18.16 has no line-per-row format: the stream reads the JSONCompact body as it arrives, in
// growing batches that together hold the rows of the whole read.
TEST_F(ClickHouseServer, StreamsTheCompactBodyInGrowingBatches) {
  const std::string sql = "SELECT number AS id, toString(number) AS s FROM numbers(1200)";
  for (int round = 0; round < 2; ++round) {  // the second after the refused line format is remembered
    std::vector<std::size_t> sizes;
    std::vector<std::string> first_keys;
    ResultRows streamed;
    provider_.execute_read_streaming(
        sql, {}, 1000,
        [&](QueryResult chunk) {
          sizes.push_back(chunk.rows.size());
          first_keys.push_back(chunk.row_keys.empty() ? "" : std::string(chunk.row_keys.front()));
          for (std::size_t r = 0; r < chunk.rows.size(); ++r) {
            for (std::size_t c = 0; c < chunk.rows.cell_count(r); ++c)
              streamed.add_json(chunk.rows.cell_json(r, c));
            streamed.end_row();
          }
        },
        std::string("qm-stream"));
    EXPECT_EQ(sizes, (std::vector<std::size_t>{25, 100, 1000, 75})) << round;
    EXPECT_EQ(first_keys, (std::vector<std::string>{"0", "25", "125", "1125"})) << round;
    EXPECT_EQ(streamed, provider_.execute_read(sql, {}).rows) << round;
  }
  std::vector<std::size_t> sizes;
  provider_.execute_read_streaming(
      "SELECT number FROM numbers(5)", {}, 10, [&](QueryResult chunk) { sizes.push_back(chunk.rows.size()); },
      std::nullopt);
  EXPECT_EQ(sizes, std::vector<std::size_t>{5});
}

// An error after rows are out comes as the server's text where the JSON breaks off: it is the
// error, for the whole read and for the stream (after the batches already handed over).
TEST_F(ClickHouseServer, AnErrorAfterTheFirstRowsIsTheServersOwnText) {
  const std::string sql = "SELECT throwIf(number = 300000) AS t FROM numbers(400000)";
  const std::string expected =
      "ClickHouse error: Code: 395, e.displayText() = DB::Exception: Value passed to 'throwIf' function is "
      "non zero, e.what() = DB::Exception";
  testing::expect_app_error([&] { provider_.execute_read(sql, {}); }, AppErrorKind::QUERY_001, expected);
  std::size_t rows = 0;
  testing::expect_app_error(
      [&] {
        provider_.execute_read_streaming(
            sql, {}, 1000, [&](QueryResult chunk) { rows += chunk.rows.size(); }, std::nullopt);
      },
      AppErrorKind::QUERY_001, expected);
  EXPECT_GT(rows, 0u);
}

// A float's NaN and infinities are read as the other engines show them, not as null.
TEST_F(ClickHouseServer, NonFiniteFloatsAreReadAsWhatTheyAre) {
  const std::string sql =
      "SELECT nan AS a, inf AS b, -inf AS c, toFloat32(-inf) AS d, toNullable(nan) AS e, 1.5 AS f, "
      "CAST(NULL AS Nullable(Float64)) AS g, 'nan' AS h";
  const Json expected = Json::parse(R"(["NaN","Infinity","-Infinity","-Infinity","NaN",1.5,null,"nan"])");
  const QueryResult read = provider_.execute_read(sql, {});
  Json cells = Json::array();
  for (std::size_t c = 0; c < read.rows.cell_count(0); ++c) cells.push_back(read.rows.cell_json(0, c));
  EXPECT_EQ(cells, expected);
  provider_.execute_read_streaming(
      sql, {}, 10,
      [&](QueryResult chunk) {
        if (chunk.rows.empty()) return;
        Json streamed = Json::array();
        for (std::size_t c = 0; c < chunk.rows.cell_count(0); ++c)
          streamed.push_back(chunk.rows.cell_json(0, c));
        EXPECT_EQ(streamed, expected);
      },
      std::nullopt);
}

// A streamed string column turns binary (Base64) with the batch whose rows first hold bytes that
// are not UTF-8, and stays so: the batches before it stay text, every one after it is Base64. The
// read that is not streamed shows the whole column as bytes.
TEST_F(ClickHouseServer, AStreamedStringColumnStaysBinaryOnceItHeldBytes) {
  use_own_database();
  const std::string table = database_ + ".b";
  provider_.execute_write("CREATE TABLE " + table + " (id UInt32, s String) ENGINE = MergeTree ORDER BY id",
                          {});
  provider_.execute_write(
      "INSERT INTO " + table + " SELECT toUInt32(number), concat('t', toString(number)) FROM numbers(1400)",
      {});
  provider_.execute_write("INSERT INTO " + table + " SELECT 200, unhex('FF00C3')", {});
  const std::string sql = "SELECT id, s FROM " + table + " ORDER BY id, s LIMIT 1500";
  std::vector<ParamKind> kinds;
  std::vector<std::string> firsts;
  provider_.execute_read_streaming(
      sql, {}, 1000,
      [&](QueryResult chunk) {
        kinds.push_back(chunk.columns[1].kind.value_or(ParamKind::Null));
        firsts.emplace_back(chunk.rows.empty() ? "" : chunk.rows.cell(0, 1).text);
      },
      std::nullopt);
  EXPECT_EQ(kinds, (std::vector<ParamKind>{ParamKind::String, ParamKind::String, ParamKind::Bytes,
                                           ParamKind::Bytes}));
  // Rows 0..124 in the first two batches, then 125.. (200 holds the bytes), then 1125..
  EXPECT_EQ(firsts, (std::vector<std::string>{"t0", "t25", "dDEyNQ==", "dDExMjQ="}));
  const QueryResult whole = provider_.execute_read(sql, {});
  ASSERT_EQ(whole.rows.size(), 1401u);
  EXPECT_EQ(whole.columns[1].kind, ParamKind::Bytes);
  EXPECT_EQ(whole.rows.cell(0, 1).text, "dDA=");
  EXPECT_EQ(whole.rows.cell(201, 1).text, "/wDD");
}

// The server's JSON writes U+FFFD for bytes inside arrays and tuples, and no byte read reaches
// them: such a column is read-only, with a warning naming it, in the read and in the stream.
TEST_F(ClickHouseServer, AContainerHoldingAReplacementIsReadOnly) {
  const std::string sql = "SELECT [unhex('FF61')] AS a, tuple(unhex('FF')) AS t, ['x'] AS b, 'y' AS s";
  const auto check = [](const QueryResult& result) {
    ASSERT_EQ(result.columns.size(), 4u);
    EXPECT_EQ(result.columns[0].editability, Editability::Readonly);
    EXPECT_EQ(result.columns[1].editability, Editability::Readonly);
    EXPECT_EQ(result.columns[2].editability, Editability::Degraded);
    EXPECT_EQ(result.columns[3].editability, Editability::Native);
    ASSERT_EQ(result.warnings.size(), 2u);
    EXPECT_NE(result.warnings[0].find("Column \"a\" holds U+FFFD"), std::string::npos) << result.warnings[0];
    EXPECT_NE(result.warnings[1].find("Column \"t\" holds U+FFFD"), std::string::npos) << result.warnings[1];
  };
  check(provider_.execute_read(sql, {}));
  std::size_t chunks = 0;
  provider_.execute_read_streaming(
      sql, {}, 10,
      [&](QueryResult chunk) {
        if (chunks++ == 0) check(chunk);
      },
      std::nullopt);
  EXPECT_GE(chunks, 1u);
}

// When the read of a result's bytes fails (here its doubled reply passes the result cap), the
// first read stands, and says its strings may hold replaced bytes: those columns are read-only.
TEST_F(ClickHouseServer, AFailedByteReadLeavesItsStringsReadOnly) {
  ProviderConnectionConfig config;
  config.max_result_bytes = 4500;
  ClickHouseProvider capped{config};
  capped.connect_with_config(url_, config);
  const QueryResult result = capped.execute_read(
      "SELECT concat(unhex('FF'), arrayStringConcat(arrayMap(x -> 'a', range(3000)))) AS s, 'x' AS t", {});
  ASSERT_EQ(result.rows.size(), 1u);
  EXPECT_EQ(result.columns[0].kind, ParamKind::String);
  EXPECT_EQ(result.rows.cell(0, 0).text.substr(0, 4),
            "\xEF\xBF\xBD"
            "a");
  EXPECT_EQ(result.columns[0].editability, Editability::Readonly);
  EXPECT_EQ(result.columns[1].editability, Editability::Native);
  ASSERT_EQ(result.warnings.size(), 1u);
  EXPECT_EQ(
      result.warnings[0].rfind("Strings of \"s\" may hold bytes that are not UTF-8, shown as U+FFFD: the "
                               "read that fetches their bytes failed (",
                               0),
      0u)
      << result.warnings[0];
  EXPECT_NE(result.warnings[0].find("maxResultBytes"), std::string::npos) << result.warnings[0];
}

}  // namespace
}  // namespace quillmere
