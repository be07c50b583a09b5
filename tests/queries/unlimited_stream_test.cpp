/*
 * Streams one generated table per database engine in three ways and compares the results. The
 * fixture connects to the engine, creates and fills the table, and drops it afterwards. The test
 * first streams in chunks, then with an explicit LIMIT, and last with streaming turned off by a
 * setting, so the order of these steps matters. join() folds each event list into one value, which
 * makes streams with different chunk sizes comparable.
 */
#include <unistd.h>

#include <functional>

#include "queries/query_stream_fixture.h"
#include "support/test_servers.h"

namespace quillmere::testing {
namespace {

// Has to be large enough for the chunked form to need more than two row events, which the test
// asserts.
constexpr int kRows = 1300;

// One engine's table of every common column type, `kRows` rows with NULLs among them.
struct UnlimitedStreamEngine {
  std::string name;
  const char* url_variable;  // empty for SQLite, which needs no server
  std::string url_suffix;
  // Gives the statements in the order they must run: the CREATE TABLE, then one INSERT that fills
  // it.
  std::function<std::vector<std::string>(const std::string& table)> make;
};

// GoogleTest finds this overload by argument lookup and prints the engine's name for the parameter
// instead of its raw bytes.
void PrintTo(const UnlimitedStreamEngine& engine, std::ostream* out) { *out << engine.name; }

std::string rows_text() { return std::to_string(kRows); }

// Values derive from seq, which runs from 1 to kRows in the sequence table. The remainders keep
// small types in range: seq % 128 stays within TINYINT's 127. seq is unsigned, so it is cast to
// SIGNED before the negative multiplication. Row 1 holds 18446744073709551614 in ub, beyond any
// signed 64-bit integer. Row 3 has NULL in nu and row 5 has NULL in ts.
const UnlimitedStreamEngine kMariadb{
    "MariaDB", "QM_TEST_MYSQL_URL", "?ssl-mode=REQUIRED", [](const std::string& t) {
      return std::vector<std::string>{
          "CREATE TABLE " + t +
              " (id INT PRIMARY KEY, ti TINYINT, si SMALLINT UNSIGNED, bi BIGINT, ub BIGINT UNSIGNED, "
              "de DECIMAL(12,3), fl FLOAT, db DOUBLE, bo BOOLEAN, bt BIT(8), ch CHAR(4), vc VARCHAR(40), "
              "tx TEXT, bl BLOB, vb VARBINARY(8), dt DATE, tm TIME(3), dtm DATETIME(6), ts TIMESTAMP NULL, "
              "yr YEAR, en ENUM('a','b'), st SET('x','y'), js JSON, nu INT NULL)",
          "INSERT INTO " + t +
              " SELECT seq, seq % 128, seq, CAST(seq AS SIGNED) * -1000003, 18446744073709551615 - seq, seq "
              "/ 7, seq / 3, "
              "seq / 9.0, seq % 2, seq % 256, 'c', CONCAT('v\"', seq, '\\\\'), REPEAT('t', seq % 50), "
              "UNHEX(HEX(seq)), CHAR(seq % 256, 0), '2024-01-01' + INTERVAL seq DAY, SEC_TO_TIME(seq * 37), "
              "'2024-01-01 00:00:00.123456' + INTERVAL seq MINUTE, IF(seq % 5 = 0, NULL, FROM_UNIXTIME(1e9 + "
              "seq)), 1990 + seq % 100, IF(seq % 2, 'a', 'b'), 'x,y', JSON_OBJECT('k', seq, 's', 'é'), "
              "IF(seq % 3 = 0, NULL, seq) FROM seq_1_to_" +
              rows_text()};
    }};

// numbers() starts at 0, so the ids run from 0 to kRows - 1. i8 moves between -50 and 49, and u64
// starts at the largest unsigned 64-bit value. Every row whose number divides by 3 has NULL in n,
// the first row included.
const UnlimitedStreamEngine kClickHouse{
    "ClickHouse", "QM_TEST_CLICKHOUSE_URL", "", [](const std::string& t) {
      return std::vector<std::string>{
          "CREATE TABLE " + t +
              " (id UInt32, i8 Int8, u64 UInt64, i64 Int64, f32 Float32, f64 Float64, s String, "
              "fs FixedString(3), d Date, dt DateTime, n Nullable(Int32), a Array(Int32), "
              "e Enum8('a' = 1, 'b' = 2), u UUID) ENGINE = MergeTree ORDER BY id",
          "INSERT INTO " + t +
              " SELECT toUInt32(number), toInt8(number % 100 - 50), 18446744073709551615 - number, "
              "-toInt64(number) * 1000003, number / 3, number / 7, concat('s\"', toString(number), '\\\\'), "
              "toFixedString('abc', 3), toDate('2024-01-01') + number, toDateTime('2024-01-01 00:00:00') + "
              "number, if(number % 3 = 0, NULL, toInt32(number)), [toInt32(number), 2], "
              "if(number % 2 = 0, 'a', 'b'), toUUID('61f0c404-5cb3-11e7-907b-a6006ad3dba0') FROM numbers(" +
              rows_text() + ")"};
    }};

// Hex decoding needs an even number of digits, so the value is padded to eight: g = 10 gives
// 0000000a, four bytes. The time column ends at 1300 * 37 = 48,100 seconds, or 13:21:40, and so
// does not wrap past midnight. An array with a NULL element covers a NULL nested inside a value.
const UnlimitedStreamEngine kPostgres{
    "PostgreSQL", "QM_TEST_PG_URL", "?sslmode=require", [](const std::string& t) {
      return std::vector<std::string>{
          "CREATE TABLE " + t +
              " (id int PRIMARY KEY, sm smallint, bi bigint, nu numeric(14,4), r real, d double precision, "
              "b boolean, tx text, vc varchar(20), ch char(3), by bytea, da date, ti time, ts timestamp, "
              "tz timestamptz, iv interval, u uuid, j json, jb jsonb, ar int[], ip inet, nl int)",
          "INSERT INTO " + t +
              " SELECT g, g % 30000, g * -1000003, g / 7.0, g / 3.0, g / 9.0, g % 2 = 0, 'q\"' || g || '\\', "
              "'v' || g, 'c', decode(lpad(to_hex(g), 8, '0'), 'hex'), date '2024-01-01' + g, "
              "time '00:00' + g * interval '37 s', timestamp '2024-01-01' + g * interval '1 min', "
              "timestamptz '2024-01-01 00:00+00' + g * interval '1 h', g * interval '1 s', "
              "md5(g::text)::uuid, "
              "json_build_object('k', g, 's', 'é'), jsonb_build_object('k', g), ARRAY[g, NULL], "
              "'10.0.0.1'::inet, CASE WHEN g % 3 = 0 THEN NULL ELSE g END FROM generate_series(1, " +
              rows_text() + ") g"};
    }};

// The recursive query counts x from 1 and stops at kRows, which needs no sequence table. The text
// column carries a quote, a backslash and a non-ASCII character, so escaping is compared as well.
const UnlimitedStreamEngine kSqlite{"SQLite", "", "", [](const std::string& t) {
                                      return std::vector<std::string>{
                                          "CREATE TABLE " + t +
                                              " (id INTEGER PRIMARY KEY, i INTEGER, r REAL, t TEXT, b BLOB, "
                                              "n NUMERIC, d DATE, nl INTEGER)",
                                          "WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM s "
                                          "WHERE x < " +
                                              rows_text() + ") INSERT INTO " + t +
                                              " SELECT x, x * -1000003, x / 3.0, 'q\"' || x || char(233), "
                                              "randomblob(0) || x, x / 7.0, date('2024-01-01', '+' || x || "
                                              "' days'), CASE WHEN x % 3 = 0 THEN NULL ELSE x END FROM s"};
                                    }};

// A stream of a plain query without a limit of its own, auto-limit off: the execute path would
// read it whole, so the provider streams it in chunks; the meta, the joined rows, their keys and
// the count are those of the one-piece form that streaming turned off still gives.
class UnlimitedStreamTest : public QueryStreamTest,
                            public ::testing::WithParamInterface<UnlimitedStreamEngine> {
 protected:
  void SetUp() override {
    const UnlimitedStreamEngine& engine = GetParam();
    // The process id keeps test processes running at once on one server from dropping each other's
    // table.
    table_ = "qm_unlimited_stream_" + std::to_string(::getpid());
    if (engine.name == "SQLite") {
      id_ = add_sqlite();
    } else {
      // A missing server skips the test on a developer's machine but fails it under CI, where a
      // skip could go unnoticed. Both macros return from SetUp at once, which leaves id_ empty.
      const std::optional<std::string> server = test_server_variable(engine.url_variable);
      if (!server) {
        if (running_under_ci()) FAIL() << engine.url_variable << " is not set";
        GTEST_SKIP() << engine.url_variable << " is not set";
      }
      const std::string url = *server + engine.url_suffix;
      if (engine.name == "MariaDB") id_ = add_mariadb(url);
      if (engine.name == "ClickHouse") id_ = add_clickhouse(url);
      if (engine.name == "PostgreSQL") id_ = add_postgres(url);
    }
    // Clears a table left by an earlier process that had the same id and did not reach its
    // TearDown.
    run("DROP TABLE IF EXISTS " + table_);
    for (const std::string& sql : engine.make(table_)) run(sql);
  }
  void TearDown() override {
    // TearDown also runs after a skip or a failed SetUp, and without a connection there is nothing
    // to drop.
    if (!id_.empty()) run("DROP TABLE IF EXISTS " + table_);
  }
  // Auto-limit off: the execute path would read the statement whole.
  std::vector<Json> stream_unlimited(const std::string& sql, int number) {
    // The number also goes into the query id, so the streams of one test stay distinct.
    return stream(sql, number,
                  {{"queryId", "u" + std::to_string(number)}, {"autoLimit", {{"mode", "disabled"}}}});
  }

  std::string table_;
};

// One stream's events folded together. row_events counts how many pieces the rows came in, the one
// thing expected to differ between the forms.
struct Joined {
  Json meta;
  Json rows = Json::array();
  Json keys = Json::array();
  Json done;
  std::size_t row_events = 0;
};

// Rows and keys are appended in arrival order, so equal results also mean equal order. meta or
// done stays null if its event never came.
Joined join(const std::vector<Json>& events) {
  Joined joined;
  for (const Json& event : events) {
    if (event["type"] == "meta") joined.meta = event["data"];
    if (event["type"] == "done") joined.done = event["data"];
    if (event["type"] != "rows") continue;
    ++joined.row_events;
    for (const Json& row : event["data"]["rows"]) joined.rows.push_back(row);
    for (const Json& key : event["data"]["rowKeys"]) joined.keys.push_back(key);
  }
  return joined;
}

TEST_P(UnlimitedStreamTest, ComesInChunksWithTheRowsOfTheOnePieceForm) {
  // The order is fixed by the primary column, since without it an engine may return the same rows
  // differently on each run.
  const std::string sql = "SELECT * FROM " + table_ + " ORDER BY id";
  const std::vector<Json> chunked_events = stream_unlimited(sql, 1);
  ASSERT_EQ(chunked_events.back()["type"], "done") << chunked_events.back().dump();
  // The limit equals the row count, so it cuts nothing off. This stream has to run before the
  // setting below turns streaming off.
  const Joined limited = join(stream_unlimited(sql + " LIMIT " + std::to_string(kRows), 3));
  ok("settings_set", {{"key", "open_table.streaming_enabled"}, {"value", "false"}});
  const std::vector<Json> whole_events = stream_unlimited(sql, 2);
  ASSERT_EQ(whole_events.back()["type"], "done") << whole_events.back().dump();

  const Joined chunked = join(chunked_events);
  const Joined whole = join(whole_events);
  // These two counts show that both forms were really exercised; without them the equality checks
  // could compare one form with itself.
  EXPECT_EQ(whole.row_events, 1u);
  EXPECT_GT(chunked.row_events, 2u);
  EXPECT_EQ(chunked.meta, whole.meta);
  ASSERT_EQ(chunked.rows.size(), static_cast<std::size_t>(kRows));
  EXPECT_EQ(chunked.rows, whole.rows);
  // The keys are the ones a stream with a limit of its own gives; the one-piece form passes on
  // the execute reply's, which SQLite's leaves empty.
  EXPECT_EQ(chunked.keys, limited.keys);
  if (GetParam().name != "SQLite") {
    EXPECT_EQ(chunked.keys, whole.keys);
  }
  EXPECT_EQ(chunked.rows, limited.rows);
  EXPECT_EQ(chunked.done["totalStreamed"], kRows);
  EXPECT_EQ(whole.done["totalStreamed"], kRows);
}

INSTANTIATE_TEST_SUITE_P(Engines, UnlimitedStreamTest,
                         ::testing::Values(kMariadb, kClickHouse, kPostgres, kSqlite),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quillmere::testing
