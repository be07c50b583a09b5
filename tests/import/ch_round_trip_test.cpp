#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "import_app.h"
#include "support/clickhouse_connection_config.h"
#include "support/test_servers.h"

namespace quillmere::testing {
namespace {

// What a table export writes, an import into a copy of the table puts back, on the local
// ClickHouse 18.16, in a database of its own.
class ChRoundTripTest : public ImportApp {
 protected:
  void SetUp() override {
    std::string url;
    QM_REQUIRE_TEST_SERVER(url, "QM_TEST_CLICKHOUSE_URL");
    const std::optional<Json> config = clickhouse_connection_config(url);
    ASSERT_TRUE(config) << url;
    db_ = "qm_ch_round_trip_" + std::to_string(::getpid());
    id_ = connect({{"name", db_}, {"type", "clickhouse"}, {"config", *config}});
    execute(id_, "DROP DATABASE IF EXISTS " + db_);
    execute(id_, "CREATE DATABASE " + db_);
  }
  void TearDown() override {
    if (!id_.empty()) execute(id_, "DROP DATABASE IF EXISTS " + db_);
  }

  RoundTripEngine engine() const {
    RoundTripEngine engine{
        id_, db_, [db = db_](const std::string& name) { return db + "." + name; }, false,
        "CREATE TABLE {copy} AS {source}",
        // toString tells the values apart byte for byte (a NaN equals itself there).
        "SELECT s.id, hex(toString(s.v)), hex(toString(c.v)) FROM {source} s ANY LEFT JOIN {copy} c USING id "
        "WHERE isNull(s.v) != isNull(c.v) OR ifNull(toString(s.v), '') != ifNull(toString(c.v), '')"};
    engine.source_sql = "CREATE TABLE {source} (id Int32, v Nullable({type})) ENGINE = Memory";
    return engine;
  }

  std::string db_, id_;
};

// The one difference CSV and JSON allow: a String holding bytes that are not UTF-8 is exported
// as the Base64 text of its bytes (as binary columns are), and an import stores those letters.
// Its SQL export replays exactly (tests/export/ch_sql_replay_test.cpp).
TEST_F(ChRoundTripTest, EveryValueComesBackUnchanged) {
  const std::vector<RoundTripCase> cases = {
      {"String",
       {"'a\\nb\\r\\nc'", "'q\"u\\'o,te'", "'ünï 😀'", "' lead'", "'007'", "'1e3'", "'true'", "'NaN'",
        "'null'", "'back\\\\slash'"}},
      {"String", {"''"}},
      {"UInt64", {"18446744073709551615", "9007199254740993", "0"}},
      {"Int64", {"-9223372036854775808", "9223372036854775807"}},
      {"Int8", {"-128", "127"}},
      {"Float64",
       {"nan", "inf", "-inf", "0.1", "1.5e300", "-0.5", "1.7976931348623157e308", "-2.2250738585072014e-308",
        "1e21", "1e-7"}},
      {"Float32", {"nan", "inf", "0.1"}},
      {"Decimal(18, 4)", {"12345678901234.5678", "-0.0001", "0"}},
      {"Date", {"'2024-02-29'"}},
      {"DateTime", {"'2024-03-05 13:45:07'"}},
      {"UUID", {"'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'"}},
  };
  expect_round_trips(engine(), cases);
}

// An empty text is written apart from NULL, so a String that is not Nullable takes it back.
TEST_F(ChRoundTripTest, AnEmptyTextGoesBackIntoAColumnThatRefusesNull) {
  RoundTripEngine not_null = engine();
  not_null.source_sql = "CREATE TABLE {source} (id Int32, v {type}) ENGINE = Memory";
  expect_round_trips(not_null, {{"String", {"''", "'x'"}, {"csv", "json"}, false}});
}

// Arrays go out as their JSON arrays (in CSV as that text) and come back as the arrays they were,
// of numbers, floats the texts of NaN and the infinities, texts and arrays; a float's -0 stays -0.
// (An array's -0 element comes back as 0: a JSON reader keeps no sign of the integer zero.)
TEST_F(ChRoundTripTest, ArraysAndNegativeZerosComeBackUnchanged) {
  RoundTripEngine arrays = engine();
  arrays.source_sql = "CREATE TABLE {source} (id Int32, v {type}) ENGINE = Memory";
  expect_round_trips(
      arrays, {{"Array(Int32)", {"[]", "[1, -2147483648, 2147483647]"}, {"csv", "json"}, false},
               {"Array(UInt64)", {"[18446744073709551615, 0]"}, {"csv", "json"}, false},
               {"Array(Float64)", {"[nan, inf, -inf, 0.1, 1e300]"}, {"csv", "json"}, false},
               {"Array(Nullable(Float32))", {"[NULL, nan, -inf, 1.5]"}, {"csv", "json"}, false},
               {"Array(String)", {"['a,b', 'q\"u\\'o', '', 'ünï']"}, {"csv", "json"}, false},
               {"Array(Array(Int64))", {"[[1, 2], [], [-9223372036854775808]]"}, {"csv", "json"}, false},
               {"Array(Date)", {"['2024-02-29']"}, {"csv", "json"}, false},
               {"Float32", {"-0.", "1.5"}, {"csv", "json"}, false},
               {"Float64", {"-0.", "0.1"}, {"csv", "json"}, false}});
}

// The texts clickhouse-client writes for a float's NaN, infinities and -0 are read as those values
// (and -0 in an integer column as 0).
TEST_F(ChRoundTripTest, TheClientsTextsOfInfinitiesAndNanAreImported) {
  execute(id_, "CREATE TABLE " + db_ + ".f (id Int32, v Float64, w Float32) ENGINE = Memory");
  const std::string csv =
      file("client.csv", "id,v,w\n1,-inf,inf\n2,inf,-inf\n3,nan,-nan\n4,+inf,1.5\n5,-0,-0\n-0,0,1\n");
  Json import = config(id_, "f", csv, "csv");
  import["database"] = db_;
  const Json result = ok("imports_from_csv", {{"config", std::move(import)}});
  EXPECT_EQ(result.at("rowsImported"), 6) << result;
  const Json rows = execute(id_, "SELECT id, toString(v), toString(w) FROM " + db_ + ".f ORDER BY id");
  EXPECT_EQ(
      rows["rows"].dump(),
      R"([[0,"0","1"],[1,"-inf","inf"],[2,"inf","-inf"],[3,"nan","nan"],[4,"inf","1.5"],[5,"-0","-0"]])");
}

}  // namespace
}  // namespace quillmere::testing
