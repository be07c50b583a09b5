/*
 * Writes integers of 29 and 30 digits through a running program and asks each engine's
 * command-line client what was stored. A test calls connect() first, which sets the connection id
 * that the other helpers put in their requests. Values that must keep their digits go through
 * raw(), which builds the request as text; other requests go through the session as Json. Rows 0
 * and 1 exist beforehand and write_long_integers() adds row 2, and the filter checks count on
 * those three ids. The session is finished last, because dropping the test's schema or database
 * still needs it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "support/clickhouse_connection_config.h"
#include "support/mariadb_connection_config.h"
#include "support/pg_connection_config.h"
#include "support/process_session.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"

namespace quillmere::testing {
namespace {

// An integer past 64 bits in a request's row values is stored with its own digits (a double would
// round 123456789012345678901234567890 to 123456789012345680000000000000), read back by each
// engine's own client; and a grid filter compares an integer column with a fraction as the server
// compares it with such a literal. Driven through the executable's JSON lines, whose reader is
// where a number would be rounded.
constexpr const char* kLong = "123456789012345678901234567890";
// It has 29 digits and kLong has 30, so both fit MariaDB's DECIMAL(30, 0).
constexpr const char* kNegative = "-98765432109876543210987654321";

// The standard output of a shell command, its last line break dropped.
std::string output_of(const std::string& command) {
  // A failed popen gives null, for which unique_ptr does not call pclose; the loop then reads
  // nothing and the result is an empty string.
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), &pclose);
  std::string out;
  std::array<char, 4096> buffer{};
  while (pipe && std::fgets(buffer.data(), buffer.size(), pipe.get())) out += buffer.data();
  // The clients end their last row with a line break, which the expected strings leave out. Just
  // one is dropped, so an extra empty line would still show.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class RowValuesExactTest : public ::testing::Test {
 protected:
  // An ASSERT leaves only this function, not the test that called it, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop there too.
  void connect(const Json& data) {
    const Json created = session_.request("connections_create", {{"data", data}});
    ASSERT_TRUE(created.contains("ok")) << created.dump();
    id_ = created["ok"]["id"];
    // Success is an "ok" that holds null. The "missing" default keeps a reply without "ok" from
    // passing as that null.
    ASSERT_EQ(session_.request("connections_connect", {{"id", id_}}).value("ok", Json("missing")), nullptr);
  }
  // Uses EXPECT because ASSERT needs a void function. After a failed statement the test goes on,
  // so the cleanup at its end is still reached.
  Json run(const std::string& sql) {
    const Json reply = session_.request("db_queries_execute", {{"connectionId", id_}, {"query", sql}});
    EXPECT_TRUE(reply.contains("ok")) << sql << ": " << reply.dump();
    return reply.value("ok", Json());
  }
  // A request line written as given, so that its numbers reach the reader as their digits.
  Json raw(const std::string& command, const std::string& args) {
    const int id = ++raw_id_;
    // Gives a line such as
    // {"id":1001,"cmd":"rows_update","args":{"connectionId":"...","table":"t"}}. Nothing is
    // escaped, and a comma precedes args, so args must be at least one ready JSON member without
    // outer braces.
    EXPECT_TRUE(session_.send_line(R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + command +
                                   R"(","args":{"connectionId":")" + id_ + "\"," + args + "}}\n"));
    const Json reply = session_.reply(id);
    EXPECT_TRUE(reply.contains("ok")) << command << " " << args << ": " << reply.dump();
    // Callers chain value() on the result, which throws on anything but an object, hence the empty
    // object as fallback.
    return reply.is_object() ? reply : Json::object();
  }
  // Updates row 1 and inserts row 2 with integers past 64 bits in `column` (and `text_column`
  // when given); both must answer one row.
  void write_long_integers(const std::string& database, const std::string& table, const std::string& column,
                           const std::string& text_column = "") {
    const std::string target = R"("databaseName":")" + database + R"(","table":")" + table + "\"";
    std::string data = "\"" + column + "\":" + kLong;
    // The number goes to the text column without quotes, so its digits have to survive the
    // conversion to text as well.
    if (!text_column.empty()) data += ",\"" + text_column + "\":" + kNegative;
    EXPECT_EQ(
        raw("rows_update", target + R"(,"primaryKey":{"id":1},"data":{)" + data + "}").value("ok", Json()),
        1);
    // An insert answers an object with rowsAffected, where the update above answers the bare
    // count. Row 2 gets no text value, so that column stays NULL.
    EXPECT_EQ(raw("rows_insert", target + R"(,"data":{"id":2,")" + column + "\":" + kNegative + "}")
                  .value("ok", Json())
                  .value("rowsAffected", Json()),
              1);
  }
  // The ids of the rows whose integer column `id` compares with `value` by `op`.
  Json filtered_ids(const std::string& database, const std::string& table, const std::string& op,
                    const Json& value) {
    const Json page =
        session_.request("rows_list", {{"connectionId", id_},
                                       {"databaseName", database},
                                       {"table", table},
                                       {"filters", {{{"column", "id"}, {"operator", op}, {"value", value}}}},
                                       {"sorts", {{{"column", "id"}, {"direction", "ASC"}}}}});
    // An error reply would end as an empty array, which is just what one filter check expects, so
    // it has to be caught here.
    EXPECT_TRUE(page.contains("ok")) << op << " " << value << ": " << page.dump();
    Json ids = Json::array();
    for (const Json& row : page.value("ok", Json::object()).value("rows", Json::array()))
      ids.push_back(row[0]);
    return ids;
  }
  // Needs a table with exactly the ids 0, 1 and 2, so it runs after write_long_integers().
  void expect_filters(const std::string& database, const std::string& table) {
    // Cutting -0.5 to 0 would lose row 0 here, and would wrongly find row 0 in the "<=" check
    // below.
    EXPECT_EQ(filtered_ids(database, table, ">", "-0.5"), Json::parse("[0,1,2]"));
    // Rounding 0.5 up to 1 would lose row 1. The leading blank must not change the comparison.
    EXPECT_EQ(filtered_ids(database, table, ">", " 0.5"), Json::parse("[1,2]"));
    EXPECT_EQ(filtered_ids(database, table, "<=", -0.5), Json::parse("[]"));
    EXPECT_EQ(filtered_ids(database, table, "=", "1.0"), Json::parse("[1]"));
    EXPECT_EQ(filtered_ids(database, table, "!=", "2"), Json::parse("[0,1]"));
  }

  QuillmereSession session_;
  std::string id_;
  int raw_id_ = 1000;
};

TEST_F(RowValuesExactTest, PostgreSqlStoresTheDigits) {
  std::string url;
  QM_REQUIRE_TEST_SERVER(url, "QM_TEST_PG_URL");
  ASSERT_NO_FATAL_FAILURE(
      connect({{"name", "pg"}, {"type", "postgresql"}, {"config", *pg_connection_config(url)}}));
  // The process id keeps runs on the same server from colliding on a name.
  const std::string schema = "qm_exact_" + std::to_string(::getpid());
  run("CREATE SCHEMA " + schema);
  run("CREATE TABLE " + schema + ".t (id integer PRIMARY KEY, n numeric, s text, j jsonb)");
  run("INSERT INTO " + schema + ".t VALUES (0, 0, '', NULL), (1, 1, 'a', NULL)");
  write_long_integers("qm", schema + ".t", "n", "s");
  // Here the long integer sits inside an array within a JSON object, so nested numbers must keep
  // their digits too.
  EXPECT_EQ(
      raw("rows_update_cell", R"("table":")" + schema + R"(.t","rowId":1,"column":"j","newValue":{"a":[)" +
                                  kLong + R"(]},"databaseType":"postgresql")")
          .value("ok", Json()),
      1);
  // The sslmode parameter joins with "&" if the URL already has a query, else with "?". The
  // options leave bare rows with "|" between the columns.
  const std::string psql = "psql -X -A -t -q '" + url + (url.find('?') == std::string::npos ? "?" : "&") +
                           "sslmode=require' -c \"SELECT id, n, s, j FROM " + schema + ".t ORDER BY id\"";
  // Empty text and NULL both print as nothing, so row 0 ends in "||". The blank after "a": comes
  // from how jsonb is printed.
  EXPECT_EQ(output_of(psql), std::string("0|0||\n1|") + kLong + "|" + kNegative + "|{\"a\": [" + kLong +
                                 "]}\n2|" + kNegative + "||");
  expect_filters("qm", schema + ".t");
  run("DROP SCHEMA " + schema + " CASCADE");
  EXPECT_EQ(session_.finish(), 0);
}

TEST_F(RowValuesExactTest, MariaDbStoresTheDigits) {
  std::string url, ca;
  QM_REQUIRE_TEST_SERVER(url, "QM_TEST_MYSQL_URL");
  QM_REQUIRE_TEST_SERVER(ca, "QM_TEST_MYSQL_CA");
  const std::optional<Json> config = mariadb_connection_config(url, ca);
  ASSERT_TRUE(config) << url;
  ASSERT_NO_FATAL_FAILURE(connect({{"name", "my"}, {"type", "mariadb"}, {"config", *config}}));
  const std::string database = "qm_exact_" + std::to_string(::getpid());
  run("CREATE DATABASE " + database);
  run("CREATE TABLE " + database + ".t (id int PRIMARY KEY, n DECIMAL(30, 0), s text)");
  run("INSERT INTO " + database + ".t VALUES (0, 0, ''), (1, 1, 'a')");
  write_long_integers(database, "t", "n", "s");
  const std::string user = (*config)["auth"]["username"], password = (*config)["auth"]["password"];
  // IFNULL makes row 2's unset text readable as NULL, apart from row 0's empty text. -N drops the
  // column names and -B separates columns by tabs.
  const std::string client =
      "mariadb -h 127.0.0.1 -P " + std::to_string((*config)["port"].get<int>()) + " -u " + user + " -p'" +
      password + "' -N -B -e \"SELECT id, n, IFNULL(s, 'NULL') FROM " + database + ".t ORDER BY id\"";
  EXPECT_EQ(output_of(client),
            std::string("0\t0\t\n1\t") + kLong + "\t" + kNegative + "\n2\t" + kNegative + "\tNULL");
  expect_filters(database, "t");
  run("DROP DATABASE " + database);
  EXPECT_EQ(session_.finish(), 0);
}

// SQLite reads such an integer literal as a real: each column stores what sqlite3 stores for the
// same literal, whatever its affinity.
TEST_F(RowValuesExactTest, SqliteStoresWhatItsOwnClientStores) {
  TempDir dir;
  const std::string file = (dir.path() / "exact.db").string();
  const std::string sqlite3 = "sqlite3 '" + file + "' ";
  // The shell table has the same column types as t and gets the literals straight from sqlite3.
  // The SQL stands in single quotes for the shell, so it must contain none itself.
  ASSERT_EQ(std::system((sqlite3 +
                         "'CREATE TABLE t (id INTEGER PRIMARY KEY, n, s TEXT, r NUMERIC);"
                         "INSERT INTO t VALUES (0, 0, NULL, NULL), (1, 1, NULL, NULL);"
                         "CREATE TABLE shell (n, s TEXT, r NUMERIC);"
                         "INSERT INTO shell VALUES (" +
                         std::string(kLong) + ", " + kNegative + ", " + kLong + ")'")
                            .c_str()),
            0);
  ASSERT_NO_FATAL_FAILURE(
      connect({{"name", "lite"}, {"type", "sqlite"}, {"config", {{"type", "sqlite"}, {"filePath", file}}}}));
  write_long_integers("main", "t", "n", "s");
  // The helper fills only two columns, so the NUMERIC one is written separately.
  EXPECT_EQ(raw("rows_update",
                std::string(R"("databaseName":"main","table":"t","primaryKey":{"id":1},"data":{"r":)") +
                    kLong + "}")
                .value("ok", Json()),
            1);
  // typeof tells a real from a text with the same digits, which the quoted value alone might not
  // make plain to a reader.
  const std::string shown = " quote(n), typeof(n), quote(s), typeof(s), quote(r), typeof(r) ";
  EXPECT_EQ(output_of(sqlite3 + "'SELECT" + shown + "FROM t WHERE id = 1'"),
            output_of(sqlite3 + "'SELECT" + shown + "FROM shell'"));
  expect_filters("main", "t");
  EXPECT_EQ(session_.finish(), 0);
}

TEST_F(RowValuesExactTest, ClickHouseStoresTheDigits) {
  std::string url, port;
  QM_REQUIRE_TEST_SERVER(url, "QM_TEST_CLICKHOUSE_URL");
  QM_REQUIRE_TEST_SERVER(port, "QM_TEST_CLICKHOUSE_TCP_PORT");
  const std::optional<Json> config = clickhouse_connection_config(url);
  ASSERT_TRUE(config) << url;
  ASSERT_NO_FATAL_FAILURE(connect({{"name", "ch"}, {"type", "clickhouse"}, {"config", *config}}));
  const std::string database = "qm_exact_" + std::to_string(::getpid());
  run("CREATE DATABASE " + database);
  // MergeTree does not enforce unique keys, so both inserts below may use id 1.
  run("CREATE TABLE " + database + ".t (id Int32, d Decimal(38, 0)) ENGINE = MergeTree ORDER BY id");
  // (18.16 answers no count of the rows an insert wrote.)
  for (const std::string& value : {std::string(kLong), std::string(kNegative)})
    raw("rows_insert",
        R"("databaseName":")" + database + R"(","table":"t","data":{"id":1,"d":)" + value + "}");
  const std::string client = "clickhouse-client --host 127.0.0.1 --port " + port + " --user " +
                             (*config)["auth"]["username"].get<std::string>() + " --password '" +
                             (*config)["auth"]["password"].get<std::string>() + "' -q \"SELECT d FROM " +
                             database + ".t ORDER BY d\"";
  // Sorting by d puts the negative value first, although it was inserted second.
  EXPECT_EQ(output_of(client), std::string(kNegative) + "\n" + kLong);
  run("DROP DATABASE " + database);
  EXPECT_EQ(session_.finish(), 0);
}

}  // namespace
}  // namespace quillmere::testing
