#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "export_app.h"
#include "export_test_util.h"
#include "support/clickhouse_connection_config.h"
#include "support/test_servers.h"

namespace quillmere::testing {
namespace {

// A SQL export from the local ClickHouse server, replayed by clickhouse-client into an empty
// copy of the table, gives back every cell of the source.
class ChSqlReplayTest : public ExportApp {
 protected:
  void SetUp() override {
    std::string url;
    QM_REQUIRE_TEST_SERVER(url, "QM_TEST_CLICKHOUSE_URL");
    const std::optional<std::string> port = test_server_variable("QM_TEST_CLICKHOUSE_TCP_PORT");
    if (!port) GTEST_SKIP() << "QM_TEST_CLICKHOUSE_TCP_PORT is not set";
    port_ = *port;
    database_ = "qm_ch_replay_" + std::to_string(::getpid());
    const std::optional<Json> config = clickhouse_connection_config(url);
    ASSERT_TRUE(config) << url;
    user_ = (*config)["auth"]["username"].get<std::string>();
    password_ = (*config)["auth"]["password"].get<std::string>();
    id_ = connect({{"name", database_}, {"type", "clickhouse"}, {"config", *config}});
    execute(id_, "DROP DATABASE IF EXISTS " + database_);
    execute(id_, "CREATE DATABASE " + database_);
  }
  void TearDown() override {
    if (!id_.empty()) execute(id_, "DROP DATABASE IF EXISTS " + database_);
  }

  // Runs the file with clickhouse-client in `database` (the test's own when empty), stopping at
  // the first error; the exit status.
  int replay(const std::string& file, const std::string& database = "") const {
    const std::string command = "clickhouse-client --host 127.0.0.1 --port " + port_ + " --user " + user_ +
                                " --password " + password_ + " --multiquery --database " +
                                (database.empty() ? database_ : database) + " < '" + file +
                                "' >/dev/null 2>'" + file + ".err'";
    return std::system(command.c_str());
  }

  std::string port_, user_, password_, database_, id_;
};

TEST_F(ChSqlReplayTest, EveryAwkwardCellComesBackFromTheReplayedFile) {
  const std::string columns =
      " (id UInt32, u UInt64, i Int64, f Float64, s String, n Nullable(String)) ENGINE = Memory";
  execute(id_, "CREATE TABLE " + database_ + ".src" + columns);
  execute(id_, "CREATE TABLE " + database_ + ".dst" + columns);
  execute(id_,
          "INSERT INTO " + database_ +
              ".src VALUES (1, 18446744073709551615, -9223372036854775808, 1.7976931348623157e308,"
              " 'a\\r\\nb''\\\\\\0z', NULL), (2, 0, 9223372036854775807, -0.5, '', ''),"
              " (3, 1, 0, 1e-300, '\xF0\x9F\x98\x80', 'x'), (4, 2, 1, 0.1, '\\'', NULL),"
              " (5, 3, 2, nan, 'nan', NULL), (6, 4, 3, inf, 'inf', NULL), (7, 5, 4, -inf, '-inf', NULL)");
  ok("exports_query", {{"connectionId", id_},
                       {"query", "SELECT * FROM " + database_ + ".src ORDER BY id"},
                       {"databaseName", database_},
                       {"format", "sql"},
                       {"options", {{"filePath", path("src.sql")}, {"sqlTableName", "dst"}}}});
  ASSERT_EQ(replay(path("src.sql")), 0) << read_file(path("src.sql") + ".err") << "\n"
                                        << read_file(path("src.sql"));
  const Json same = execute(
      id_,
      "SELECT count(*) FROM " + database_ + ".src s ANY INNER JOIN " + database_ +
          ".dst d USING id WHERE s.u = d.u AND s.i = d.i AND (s.f = d.f OR isNaN(s.f) AND isNaN(d.f)) AND "
          "s.s = d.s AND "
          "isNull(s.n) = isNull(d.n) AND ifNull(s.n, '') = ifNull(d.n, '')");
  EXPECT_EQ(same["rows"][0][0], "7") << read_file(path("src.sql"));  // UInt64 counts come as text
}

// Strings that are not UTF-8 (the server's JSON output would replace them) and floats that JSON
// has no number for, inside arrays too: shown as binary and as the float texts, exported as
// unhex('..') and array literals, replayed to the same bytes and values.
TEST_F(ChSqlReplayTest, BytesAndNonFiniteArrayElementsComeBackExactly) {
  const std::string columns =
      " (id UInt32, s String, n Nullable(String), fx FixedString(4), a Array(Float64),"
      " an Array(Nullable(Float32)), au Array(UInt64), ad Array(Decimal(38, 10)), at Array(String),"
      " aa Array(Array(Float64)))"
      " ENGINE = Memory";
  execute(id_, "CREATE TABLE " + database_ + ".src" + columns);
  execute(id_, "CREATE TABLE " + database_ + ".dst" + columns);
  execute(
      id_,
      "INSERT INTO " + database_ +
          ".src VALUES (1, unhex('00ff275c'), unhex('ff0a'), unhex('c328'), [nan, inf, -inf, 0.1],"
          " [NULL, nan, -inf], [18446744073709551615], [1234567890123456789012345678.0123456789],"
          " ['nan', 'a''\\n', ''], [[nan], [], [1, -inf]]),"
          " (2, 'plain \xEF\xBF\xBD text', NULL, 'abcd', [], [], [], [], [], []),"
          " (3, '', '', unhex('00000000'), [1.7976931348623157e308], [1.5], [0], [-0.5], ['\n'], [[0.1]])");

  // The first row's bytes are shown as binary is: the column becomes Bytes, its cells Base64.
  const Json shown = execute(id_, "SELECT s, n, a, an, aa FROM " + database_ + ".src WHERE id = 1");
  EXPECT_EQ(shown["columns"][0]["kind"]["kind"], "bytes") << shown.dump();
  EXPECT_EQ(shown["rows"][0][0], "AP8nXA==");
  EXPECT_EQ(shown["rows"][0][1], "/wo=");
  EXPECT_EQ(shown["rows"][0][2].dump(), R"(["NaN","Infinity","-Infinity",0.1])");
  EXPECT_EQ(shown["rows"][0][3].dump(), R"([null,"NaN","-Infinity"])");
  EXPECT_EQ(shown["rows"][0][4].dump(), R"([["NaN"],[],[1,"-Infinity"]])");
  // A replacement character the table really holds stays text.
  const Json text = execute(id_, "SELECT s FROM " + database_ + ".src WHERE id = 2");
  EXPECT_EQ(text["rows"][0][0], "plain \xEF\xBF\xBD text") << text.dump();

  ok("exports_query", {{"connectionId", id_},
                       {"query", "SELECT * FROM " + database_ + ".src"},
                       {"databaseName", database_},
                       {"format", "sql"},
                       {"options", {{"filePath", path("bytes.sql")}, {"sqlTableName", "dst"}}}});
  const std::string file = read_file(path("bytes.sql"));
  EXPECT_NE(file.find("unhex('00ff275c')"), std::string::npos) << file;
  ok("exports_table", {{"connectionId", id_},
                       {"databaseName", database_},
                       {"table", "src"},
                       {"format", "sql"},
                       {"options", {{"filePath", path("table.sql")}}}});
  EXPECT_NE(read_file(path("table.sql")).find("unhex('00ff275c')"), std::string::npos)
      << read_file(path("table.sql"));
  ASSERT_EQ(replay(path("bytes.sql")), 0) << read_file(path("bytes.sql") + ".err") << "\n" << file;
  const std::string compared =
      "SELECT id, hex(s), hex(ifNull(n, 'null')), isNull(n), hex(fx), toString(a), "
      "toString(an), toString(au), toString(at), toString(aa) FROM " +
      database_;
  const Json source = execute(id_, compared + ".src ORDER BY id");
  const Json copy = execute(id_, compared + ".dst ORDER BY id");
  EXPECT_EQ(copy["rows"], source["rows"]) << file;
  EXPECT_EQ(source["rows"].size(), 3u);
  // 18.16's toString of a Decimal128 array writes NUL bytes into its digits; the arrays compare.
  const Json decimals = execute(id_, "SELECT count() FROM " + database_ + ".src s ANY INNER JOIN " +
                                         database_ + ".dst d USING id WHERE s.ad = d.ad");
  EXPECT_EQ(decimals["rows"][0][0], "3");
}

// Tuples, Nested columns and tuples holding arrays and tuples are written as ClickHouse literals,
// (255, 'x''y'), and replay to the same values; a float's -0 is shown and written as -0. (18.16
// reads no array of tuples from any text, so none is here.)
TEST_F(ChSqlReplayTest, CompositeCellsReplayAsTheirOwnLiterals) {
  const std::string columns =
      " (id UInt32, t Tuple(UInt8, String), n Nested(a UInt32, b String), tt Tuple(Array(Float64), "
      "Tuple(String, Int8)),"
      " tu Tuple(UInt64, Decimal(38, 10), Date), z Float32, z64 Float64) ENGINE = Memory";
  execute(id_, "CREATE TABLE " + database_ + ".src" + columns);
  execute(id_, "CREATE TABLE " + database_ + ".dst" + columns);
  execute(id_,
          "INSERT INTO " + database_ +
              ".src VALUES (1, (255, 'x''y'), [1, 2], ['p,q', ''],"
              " ([nan, -inf, 0.1], ('line\\nfeed \\\\ \'\'', -1)),"
              " (18446744073709551615, 1234567890123456789012345678.0123456789, '2024-02-29'), -0., -0.),"
              " (2, (0, ''), [], [], ([], ('', 0)), (0, 0, '1970-01-02'), 1.5, 0.1)");
  const Json shown = execute(id_, "SELECT z, z64 FROM " + database_ + ".src WHERE id = 1");
  EXPECT_EQ(shown["rows"][0].dump(), "[-0.0,-0.0]");

  ok("exports_query", {{"connectionId", id_},
                       {"query", "SELECT * FROM " + database_ + ".src"},
                       {"databaseName", database_},
                       {"format", "sql"},
                       {"options", {{"filePath", path("composite.sql")}, {"sqlTableName", "dst"}}}});
  const std::string file = read_file(path("composite.sql"));
  EXPECT_NE(file.find("(255, 'x"), std::string::npos) << file;
  ASSERT_EQ(replay(path("composite.sql")), 0) << read_file(path("composite.sql") + ".err") << "\n" << file;
  const std::string compared =
      "SELECT id, toString(t), toString(n.a), toString(n.b), toString(tt), toString(tu.1),"
      " toString(tu.3), toString(z), toString(z64) FROM " +
      database_;
  const Json source = execute(id_, compared + ".src ORDER BY id");
  EXPECT_EQ(execute(id_, compared + ".dst ORDER BY id")["rows"], source["rows"]) << file;
  EXPECT_EQ(source["rows"].size(), 2u);
  const Json decimals = execute(id_, "SELECT count() FROM " + database_ + ".src s ANY INNER JOIN " +
                                         database_ + ".dst d USING id WHERE s.tu.2 = d.tu.2");
  EXPECT_EQ(decimals["rows"][0][0], "2");
}

// LowCardinality columns, Nullable inside or not, holding bytes that are not UTF-8: shown as
// binary, exported as unhex('..') by both export commands, replayed to the same bytes.
TEST_F(ChSqlReplayTest, LowCardinalityBytesComeBackExactly) {
  // 18.16 makes such a column only under a setting, which a session of clickhouse-client keeps.
  const std::string columns =
      " (id UInt32, lc LowCardinality(String), ln LowCardinality(Nullable(String)), n Nullable(String))"
      " ENGINE = Memory;\n";
  {
    std::ofstream(path("schema.sql")) << "SET allow_experimental_low_cardinality_type = 1;\n"
                                      << "CREATE TABLE src" << columns << "CREATE TABLE dst" << columns;
  }
  ASSERT_EQ(replay(path("schema.sql")), 0) << read_file(path("schema.sql") + ".err");
  execute(id_,
          "INSERT INTO " + database_ +
              ".src VALUES (1, unhex('00ff275c'), unhex('ff0a'), unhex('c328')), (2, 'text', NULL, NULL),"
              " (3, '', '', '')");

  const Json shown = execute(id_, "SELECT lc, ln, n FROM " + database_ + ".src WHERE id = 1");
  for (int column = 0; column < 3; ++column)
    EXPECT_EQ(shown["columns"][column]["kind"]["kind"], "bytes") << shown.dump();
  EXPECT_EQ(shown["rows"][0].dump(), R"(["AP8nXA==","/wo=","wyg="])");

  ok("exports_query", {{"connectionId", id_},
                       {"query", "SELECT * FROM " + database_ + ".src"},
                       {"databaseName", database_},
                       {"format", "sql"},
                       {"options", {{"filePath", path("lc.sql")}, {"sqlTableName", "dst"}}}});
  const std::string file = read_file(path("lc.sql"));
  for (const char* literal : {"unhex('00ff275c')", "unhex('ff0a')", "unhex('c328')"})
    EXPECT_NE(file.find(literal), std::string::npos) << literal << "\n" << file;
  ok("exports_table", {{"connectionId", id_},
                       {"databaseName", database_},
                       {"table", "src"},
                       {"format", "sql"},
                       {"options", {{"filePath", path("lc_table.sql")}}}});
  EXPECT_NE(read_file(path("lc_table.sql")).find("unhex('ff0a')"), std::string::npos)
      << read_file(path("lc_table.sql"));
  ASSERT_EQ(replay(path("lc.sql")), 0) << read_file(path("lc.sql") + ".err") << "\n" << file;
  const std::string compared =
      "SELECT id, hex(lc), hex(ifNull(ln, 'null')), isNull(ln), hex(ifNull(n, 'null')), isNull(n) FROM " +
      database_;
  const Json source = execute(id_, compared + ".src ORDER BY id");
  EXPECT_EQ(execute(id_, compared + ".dst ORDER BY id")["rows"], source["rows"]) << file;
  EXPECT_EQ(source["rows"].size(), 3u);
}

// The bytes are fetched by a second read of the statement; when that read gives other rows than
// the first (a value that changes per run), the first read is shown whole, with a warning.
TEST_F(ChSqlReplayTest, ARereadThatDisagreesKeepsTheFirstReadAndSaysSo) {
  execute(id_, "CREATE TABLE " + database_ + ".src (id UInt32, s String) ENGINE = Memory");
  execute(id_, "INSERT INTO " + database_ + ".src VALUES (1, unhex('61ff'))");
  const std::string src = " FROM " + database_ + ".src";
  const struct {
    std::string select;
    std::string exact;  // the first cell when the bytes are shown; empty: the first read, warned
  } cases[] = {
      {"SELECT s, id" + src, "Yf8="},
      {"SELECT concat(s, toString(rand() % 1)) AS c" + src, "Yf8w"},
      {"WITH unhex('ff') AS b SELECT concat(s, b) AS c" + src, "Yf//"},
      {"SELECT s, rand() AS r" + src, ""},
      {"SELECT s, toString(rand()) AS r" + src, ""},
      {"SELECT concat(s, toString(rand())) AS c" + src, ""},
  };
  for (const auto& c : cases) {
    const Json result = execute(id_, c.select);
    ASSERT_EQ(result["rows"].size(), 1u) << c.select << " " << result.dump();
    if (!c.exact.empty()) {
      EXPECT_EQ(result["rows"][0][0], c.exact) << c.select;
      EXPECT_TRUE(result["warnings"].empty()) << c.select << " " << result.dump();
    } else {
      EXPECT_EQ(result["rows"][0][0].get<std::string>().rfind("a\xEF\xBF\xBD", 0), 0u) << c.select;
      EXPECT_NE(result["columns"][0]["kind"]["kind"], "bytes") << c.select;
      ASSERT_EQ(result["warnings"].size(), 1u) << c.select << " " << result.dump();
      EXPECT_NE(result["warnings"][0].get<std::string>().find("U+FFFD"), std::string::npos);
      EXPECT_EQ(result["columns"][0]["editability"], "readonly") << c.select;
    }
  }
}

// A statement whose row count changes per run (its strings alike in every row): each answer is
// one read whole, the bytes of the second or the first with its warning, never rows of both.
TEST_F(ChSqlReplayTest, ARereadWithAnotherRowCountIsNeverMixedIn) {
  execute(id_, "CREATE TABLE " + database_ + ".src (s String) ENGINE = Memory");
  execute(id_, "INSERT INTO " + database_ + ".src VALUES (unhex('61ff'))");
  int warned = 0;
  for (int run = 0; run < 5; ++run) {  // two counts of 1..1000 agree once in a thousand
    const Json result =
        execute(id_, "SELECT s FROM " + database_ + ".src ARRAY JOIN range(1 + rand() % 1000) AS x");
    const bool exact = result["warnings"].empty();
    warned += exact ? 0 : 1;
    for (const Json& row : result["rows"])
      ASSERT_EQ(row[0], exact ? "Yf8=" : "a\xEF\xBF\xBD") << result.dump().substr(0, 400);
  }
  EXPECT_GT(warned, 0);
}

// A CSV export streams the rows and writes each column in one form. A string column holding bytes
// in the first chunk is Base64 in every row; one holding them only in a later chunk, after it was
// written as text, fails the export (no file is left) naming the column. The SQL export writes
// each chunk's bytes as bytes, so it keeps every value.
TEST_F(ChSqlReplayTest, ACsvExportWritesAStringColumnInOneForm) {
  const std::string table = database_ + ".b";
  execute(id_, "CREATE TABLE " + table + " (id UInt32, s String) ENGINE = MergeTree ORDER BY id");
  execute(id_, "INSERT INTO " + table +
                   " SELECT toUInt32(number), concat('t', toString(number)) FROM numbers(400)");
  execute(id_, "INSERT INTO " + table + " SELECT 6000, unhex('FF00C3')");
  const auto export_csv = [&](const std::string& order, const std::string& file, bool succeeds) {
    const Json args = {{"connectionId", id_},
                       {"query", "SELECT id, s FROM " + table + " ORDER BY id " + order + " LIMIT 1000"},
                       {"databaseName", database_},
                       {"format", "csv"},
                       {"options", {{"filePath", path(file)}}}};
    return succeeds ? ok("exports_query", args) : fail("exports_query", args);
  };
  export_csv("DESC", "early.csv", true);
  const std::string early = read_file(path("early.csv"));
  EXPECT_NE(early.find("/wDD"), std::string::npos) << early.substr(0, 200);
  EXPECT_NE(early.find("dDEyNQ=="), std::string::npos);
  EXPECT_EQ(early.find("t125"), std::string::npos);
  EXPECT_EQ(early.find("t0"), std::string::npos);

  const Json refused = export_csv("ASC", "late.csv", false);
  EXPECT_EQ(refused["code"], "QUERY_001") << refused.dump();
  EXPECT_EQ(refused["message"],
            "Column \"s\" holds bytes that are not UTF-8 after its first 125 rows were sent as text, so the "
            "stream cannot show it in one form; run the statement without streaming (or export it as SQL) "
            "to read it whole.");
  EXPECT_EQ(read_file(path("late.csv")), "<missing>");

  execute(id_, "CREATE TABLE " + database_ + ".dst (id UInt32, s String) ENGINE = Memory");
  ok("exports_query", {{"connectionId", id_},
                       {"query", "SELECT id, s FROM " + table + " ORDER BY id LIMIT 1000"},
                       {"databaseName", database_},
                       {"format", "sql"},
                       {"options", {{"filePath", path("late.sql")}, {"sqlTableName", "dst"}}}});
  const std::string sql = read_file(path("late.sql"));
  EXPECT_NE(sql.find("'t124'"), std::string::npos);
  EXPECT_NE(sql.find("unhex('74313235')"), std::string::npos);
  ASSERT_EQ(replay(path("late.sql")), 0) << read_file(path("late.sql") + ".err");
  const std::string compared = "SELECT id, hex(s) FROM " + database_;
  const Json source = execute(id_, compared + ".b ORDER BY id");
  EXPECT_EQ(execute(id_, compared + ".dst ORDER BY id")["rows"], source["rows"]);
  EXPECT_EQ(source["rows"].size(), 401u);
}

TEST_F(ChSqlReplayTest, ATableExportWithItsSchemaDropsAndCreatesTheSameTable) {
  execute(id_,
          "CREATE TABLE " + database_ + ".t (id UInt64, d Decimal(18, 4)) ENGINE = MergeTree ORDER BY id");
  execute(id_,
          "INSERT INTO " + database_ + ".t VALUES (18446744073709551615, 12345678901234.5678), (0, -0.0001)");
  ok("exports_table", {{"connectionId", id_},
                       {"databaseName", database_},
                       {"table", "t"},
                       {"format", "sql"},
                       {"options", {{"filePath", path("t.sql")}, {"includeSchema", true}}}});
  // Replayed twice from another database: the DROP must remove the table the CREATE makes.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(replay(path("t.sql"), "default"), 0) << read_file(path("t.sql") + ".err") << "\n"
                                                   << read_file(path("t.sql"));
  }
  const Json rows =
      execute(id_, "SELECT toString(id), toString(d) FROM " + database_ + ".t ORDER BY id")["rows"];
  EXPECT_EQ(rows.dump(), R"([["0","-0.0001"],["18446744073709551615","12345678901234.5678"]])")
      << read_file(path("t.sql"));
}

// ClickHouse cannot undo a DROP: a replay that stops at a failing INSERT (here a file cut short
// inside its data, as an interrupted copy leaves it) must leave the table it would replace as it was.
TEST_F(ChSqlReplayTest, AReplayWhoseInsertFailsLeavesTheTableAsItWas) {
  execute(id_, "CREATE TABLE " + database_ + ".t (id UInt64, s String) ENGINE = MergeTree ORDER BY id");
  std::string values;
  for (int i = 0; i < 50; ++i)
    values += (i ? ", (" : "(") + std::to_string(i) + ", 'row " + std::to_string(i) + "')";
  execute(id_, "INSERT INTO " + database_ + ".t VALUES " + values);
  ok("exports_table", {{"connectionId", id_},
                       {"databaseName", database_},
                       {"table", "t"},
                       {"format", "sql"},
                       {"options", {{"filePath", path("t.sql")}, {"includeSchema", true}}}});
  const std::string whole = read_file(path("t.sql"));
  const std::size_t insert = whole.find("INSERT INTO");
  ASSERT_NE(insert, std::string::npos) << whole;
  std::ofstream(path("cut.sql"), std::ios::binary) << whole.substr(0, insert + (whole.size() - insert) / 2);
  execute(id_, "INSERT INTO " + database_ + ".t VALUES (100, 'kept')");

  EXPECT_NE(replay(path("cut.sql")), 0) << read_file(path("cut.sql"));
  const std::string count = "SELECT toString(count()), toString(max(id)) FROM " + database_ + ".t";
  EXPECT_EQ(execute(id_, count)["rows"].dump(), R"([["51","100"]])");

  // The whole file then replaces the table, the load table from the stopped replay included.
  ASSERT_EQ(replay(path("t.sql")), 0) << read_file(path("t.sql") + ".err");
  EXPECT_EQ(execute(id_, count)["rows"].dump(), R"([["50","49"]])");
  const Json tables = execute(id_, "SELECT name FROM system.tables WHERE database = '" + database_ + "'");
  EXPECT_EQ(tables["rows"].dump(), R"([["t"]])");
}

}  // namespace
}  // namespace quillmere::testing
