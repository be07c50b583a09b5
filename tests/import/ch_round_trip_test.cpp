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

  // Every column but id of `table`, as a condition that holds where the rows `s` and `c` differ in
  // it byte for byte.
  std::string differing_columns(const std::string& table) {
    const Json columns = execute(id_, "SELECT name FROM system.columns WHERE database = '" + db_ +
                                          "' AND table = '" + table + "' AND name != 'id'");
    std::string condition;
    for (const Json& row : columns.at("rows")) {
      const std::string name = "`" + row.at(0).get<std::string>() + "`";
      condition +=
          (condition.empty() ? "" : " OR ") + ("toString(s." + name + ") != toString(c." + name + ")");
    }
    return condition.empty() ? "1" : condition;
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

// A tuple goes out as its JSON array (in CSV as that text) and comes back as the tuple it was, with
// its texts as they were however they are quoted, its numbers to the last digit, its NULLs, and
// the arrays and tuples inside it.
TEST_F(ChRoundTripTest, TuplesComeBackUnchanged) {
  RoundTripEngine tuples = engine();
  tuples.source_sql = "CREATE TABLE {source} (id Int32, v {type}) ENGINE = Memory";
  expect_round_trips(
      tuples,
      {{"Tuple(UInt8, String)",
        {"(255, 'x\\'y')", "(0, '')", "(1, 'a,b\\n\"q\" ? \\\\ \\' ünï')", "(2, '\\'); DROP TABLE x; --')"},
        {"csv", "json"},
        false},
       {"Tuple(UInt64, Int64, Float64, Nullable(String))",
        {"(18446744073709551615, -9223372036854775808, 0.1, NULL)", "(0, 1, -1.5e300, 'NULL')"},
        {"csv", "json"},
        false},
       {"Tuple(Array(Int32), Tuple(Date, String))",
        {"([1, -2], ('2024-02-29', '[\\'x\\']'))", "([], ('1970-01-01', ''))"},
        {"csv", "json"},
        false}});
}

// A field that is not the JSON form of its tuple (here clickhouse-client's own text of it) is
// refused with the form to write, and nothing of it reaches the statement.
TEST_F(ChRoundTripTest, ATupleNotWrittenAsTheExportWritesItIsRefused) {
  execute(id_, "CREATE TABLE " + db_ + ".bad (id Int32, v Tuple(UInt8, String)) ENGINE = Memory");
  const std::string csv = file("bad.csv", "id,v\n1,\"(1,'a')\"\n2,\"[1,\"\"x\"\"]\"\n");
  Json import = config(id_, "bad", csv, "csv", {{"batchSize", 1}, {"skipErrors", true}});
  import["database"] = db_;
  const Json result = ok("imports_from_csv", {{"config", std::move(import)}});
  EXPECT_EQ(result.at("rowsImported"), 1) << result;
  ASSERT_EQ(result.at("errors").size(), 1) << result;
  EXPECT_NE(
      result.at("errors")[0].at("error").get<std::string>().find(
          "column 'v': cannot read \"(1,'a')\" as a Tuple(UInt8, String): write it as the export shows it"),
      std::string::npos)
      << result;
  EXPECT_EQ(execute(id_, "SELECT id, toString(v) FROM " + db_ + ".bad").at("rows").dump(),
            R"x([[2,"(1,'x')"]])x");
}

// A Nested column, and an array of tuples, come back too. A Nested column is stored as one array
// per element, and so is an array of tuples on 18.16; a later server keeps the array whole.
TEST_F(ChRoundTripTest, NestedColumnsAndArraysOfTuplesComeBackUnchanged) {
  struct Case {
    std::string type, whole, per_element;
  };
  const std::vector<Case> cases = {
      {"Nested(x UInt8, y String)", "", "[1, 255], ['a\\'b', '']"},
      {"Array(Tuple(Int64, String))", "[(-9223372036854775808, 'q,\\n\"'), (0, '')]",
       "[-9223372036854775808, 0], ['q,\\n\"', '']"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    for (const std::string format : {"csv", "json"}) {
      SCOPED_TRACE(c.type + " through " + format);
      const std::string source = "nsource" + std::to_string(i) + format,
                        copy = "ncopy" + std::to_string(i) + format;
      execute(id_, "CREATE TABLE " + db_ + "." + source + " (id Int32, v " + c.type + ") ENGINE = Memory");
      execute(id_, "CREATE TABLE " + db_ + "." + copy + " AS " + db_ + "." + source);
      const Json stored = execute(id_, "SELECT count() FROM system.columns WHERE database = '" + db_ +
                                           "' AND table = '" + source + "'");
      // count() is a UInt64, which is shown as its text.
      const bool whole = stored.at("rows").at(0).at(0) == "2";
      execute(id_,
              "INSERT INTO " + db_ + "." + source + " VALUES (1, " + (whole ? c.whole : c.per_element) + ")");
      const std::string path = file(source + "." + format, "");
      ok("exports_table", {{"connectionId", id_},
                           {"databaseName", db_},
                           {"table", source},
                           {"format", format},
                           {"options", {{"filePath", path}}}});
      Json import = config(id_, copy, path, format);
      import["database"] = db_;
      const Json result = ok("imports_from_" + format, {{"config", std::move(import)}});
      EXPECT_EQ(result.at("rowsImported"), 1) << result;
      const Json differences =
          execute(id_, "SELECT s.id FROM " + db_ + "." + source + " s ANY LEFT JOIN " + db_ + "." + copy +
                           " c USING id WHERE " + differing_columns(source));
      EXPECT_EQ(differences.at("rows"), Json::array());
    }
  }
}

// Map exists from server version 21.1 on (behind a setting until 22.1); the local server is older.
TEST_F(ChRoundTripTest, MapsComeBackUnchanged) {
  const Json version = execute(id_, "SELECT version()");
  if (std::stoi(version.at("rows").at(0).at(0).get<std::string>()) < 22) {
    GTEST_SKIP() << "this server has no Map type";
  }
  RoundTripEngine maps = engine();
  maps.source_sql = "CREATE TABLE {source} (id Int32, v {type}) ENGINE = Memory";
  expect_round_trips(maps, {{"Map(String, Array(Nullable(Int64)))",
                             {"map('a\\'b', [1, NULL], '', [])", "map()"},
                             {"csv", "json"},
                             false},
                            {"Map(UInt64, Tuple(String, Float64))",
                             {"map(18446744073709551615, ('x', 0.1))"},
                             {"csv", "json"},
                             false}});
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
