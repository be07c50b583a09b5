#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <nlohmann/json.hpp>

#include "support/mariadb_connection_config.h"
#include "support/pg_connection_config.h"
#include "support/test_servers.h"
#include "tool_servers.h"

namespace quillmere::testing {
namespace {

// The SQL tools on the real servers, each test in a schema or database of its own. Other suites
// share the servers, so results that span schemas are filtered to this test's own.
Json only_schema(const Json& entries, const std::string& schema) {
  Json out = Json::array();
  for (const Json& entry : entries) {
    if (entry.value("schema", "") == schema) out.push_back(entry);
  }
  return out;
}

class PgToolsTest : public ToolServersTest {
 protected:
  void SetUp() override {
    std::string url;
    QM_REQUIRE_TEST_SERVER(url, "QM_TEST_PG_URL");
    const std::optional<Json> config = pg_connection_config(url);
    ASSERT_TRUE(config) << url;
    static int counter = 0;
    schema_ = "qm_tools_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    id_ = connect({{"name", schema_}, {"type", "postgresql"}, {"config", *config}});
    execute(id_, "CREATE SCHEMA " + schema_);
    execute(id_, "CREATE TABLE " + schema_ +
                     ".users (id integer PRIMARY KEY, user_email text, \"EmailAddress\" text)");
    execute(id_, "CREATE TABLE " + schema_ + ".orders (id integer PRIMARY KEY, user_id integer REFERENCES " +
                     schema_ + ".users(id), status text NOT NULL)");
    execute(id_, "CREATE VIEW " + schema_ + ".open_orders AS SELECT * FROM " + schema_ + ".orders");
    execute(id_, "INSERT INTO " + schema_ +
                     ".users SELECT g, 'u' || g || '@x', NULL FROM generate_series(1, 3) g");
    execute(id_, "INSERT INTO " + schema_ +
                     ".orders SELECT g, 1 + g % 3, (ARRAY['open','paid','void'])[1 + g % 3] "
                     "FROM generate_series(1, 30) g");
    context_ = context_for(id_, "qm", DatabaseType::Postgresql);
  }
  void TearDown() override {
    if (!id_.empty()) execute(id_, "DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
  }

  Json ok_json(const std::string& tool, Json input) {
    const ToolOutcome outcome = run(*context_, tool, input);
    const auto* json = std::get_if<ToolResultJson>(&outcome.content);
    EXPECT_FALSE(outcome.is_error) << tool << " " << input.dump() << ": "
                                   << (json ? json->value.dump()
                                            : std::get<ToolResultText>(outcome.content).text);
    return json ? json->value : Json(nullptr);
  }
  std::string error_text(const std::string& tool, Json input) {
    const ToolOutcome outcome = run(*context_, tool, input);
    EXPECT_TRUE(outcome.is_error) << tool << " " << input.dump();
    const auto* text = std::get_if<ToolResultText>(&outcome.content);
    return text ? text->text : std::string();
  }

  std::string schema_;
  std::string id_;
  std::shared_ptr<const ToolContext> context_;
};

TEST_F(PgToolsTest, SchemaToolsReadTheSchemaCache) {
  EXPECT_EQ(ok_json("get_current_database", Json::object())["database"], "qm");
  const Json databases = ok_json("list_databases", Json::object());
  EXPECT_NE(std::find(databases["databases"].begin(), databases["databases"].end(), "qm"),
            databases["databases"].end());
  EXPECT_EQ(databases["default"], "qm");

  const Json tables = only_schema(ok_json("list_tables", Json::object())["tables"], schema_);
  // The view is listed once, though the cache holds it among the tables and the views.
  EXPECT_EQ(tables.dump(), R"([{"name":"open_orders","schema":")" + schema_ +
                               R"(","kind":"view"},{"name":"orders",)"
                               R"("schema":")" +
                               schema_ + R"(","kind":"table"},{"name":"users","schema":")" + schema_ +
                               R"(","kind":"table"}])");

  const Json users = only_schema(ok_json("get_table_schema", {{"tables", {"USERS"}}})["tables"], schema_);
  ASSERT_EQ(users.size(), 1u) << users.dump();
  EXPECT_EQ(users[0]["primary_key"], Json::array({"id"}));
  EXPECT_EQ(users[0]["columns"][1].dump(), R"({"name":"user_email","data_type":"text","nullable":true})");
  EXPECT_EQ(ok_json("get_table_schema", {{"tables", {"public.users", schema_ + ".users"}}})["found"], 0);
  const Json orders = only_schema(ok_json("get_table_schema", {{"tables", {"orders"}}})["tables"], schema_);
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0]["foreign_keys"].dump(),
            R"([{"columns":["user_id"],"references_table":"users","references_columns":["id"]}])");

  const Json found = ok_json("search_columns", {{"pattern", "EMAIL"}});
  const Json ours = only_schema(found["matches"], schema_);
  if (!found["truncated"].get<bool>()) {
    EXPECT_EQ(ours.dump(), R"([{"table":"users","schema":")" + schema_ +
                               R"(","column":"user_email","data_type":"text"},{"table":"users","schema":")" +
                               schema_ + R"(","column":"EmailAddress","data_type":"text"}])");
  }
}

TEST_F(PgToolsTest, ExecuteStatementRunsReadsOnlyAndBoundsTheRows) {
  const Json result =
      ok_json("execute_statement",
              {{"statement", "SELECT id, status FROM " + schema_ + ".orders ORDER BY id LIMIT 2"}});
  EXPECT_EQ(
      result.dump(),
      R"({"columns":["id","status"],"rows":[[1,"paid"],[2,"void"]],"row_count":2,"effective_limit":null})");

  const std::string series = "SELECT g FROM generate_series(1, 2000) g";
  const struct {
    Json limit;
    std::size_t rows;
  } limits[] = {{5000, 1000}, {2.5, 100}, {"10", 100}, {0, 1}, {7, 7}};
  for (const auto& c : limits) {
    const Json rows = ok_json("execute_statement", {{"statement", series}, {"limit", c.limit}});
    EXPECT_EQ(rows["row_count"], c.rows) << c.limit.dump();
    EXPECT_EQ(rows["effective_limit"], c.rows) << c.limit.dump();
  }

  const std::string insert = "INSERT INTO " + schema_ + ".orders VALUES (999, 1, 'x')";
  EXPECT_EQ(
      error_text("execute_statement", {{"statement", insert}}),
      "Statement requires user confirmation and cannot be auto-executed: Write statement (DML). Propose as "
      "text \xE2\x80\x94 user will confirm and run via UI.\nPropose the statement as text in your reply; the "
      "user will run it via the UI.");
  EXPECT_EQ(
      error_text("execute_statement", {{"statement", "SELECT pg_sleep(1)"}}),
      "Statement rejected by safety classifier: Function 'pg_sleep' is blocked: side effect or DoS risk. See "
      "safe_functions for the full list.");
  EXPECT_FALSE(logged(insert));
  EXPECT_FALSE(logged("SELECT pg_sleep(1)"));
  EXPECT_EQ(execute(id_, "SELECT count(*) AS n FROM " + schema_ + ".orders")["rows"][0][0], 30)
      << "nothing was inserted";

  const std::string failed =
      error_text("execute_statement", {{"statement", "SELECT nope FROM " + schema_ + ".orders"}});
  EXPECT_EQ(failed.rfind("Execution failed [", 0), 0u) << failed;
  EXPECT_NE(failed.find("nope"), std::string::npos) << failed;
}

TEST_F(PgToolsTest, ExplainAndSampleValues) {
  const Json plan =
      ok_json("explain_statement", {{"statement", "SELECT * FROM " + schema_ + ".orders WHERE id = 1"}});
  EXPECT_FALSE(plan["plan"].get<std::string>().empty());
  EXPECT_EQ(plan["warnings"], Json::array());
  EXPECT_EQ(error_text("explain_statement", {{"statement", "DELETE FROM " + schema_ + ".orders"}})
                .rfind("Cannot EXPLAIN write statement (DML): ", 0),
            0u);

  Json values =
      ok_json("get_sample_values", {{"table", schema_ + ".orders"}, {"column", "status"}, {"limit", 0}});
  EXPECT_EQ(values["limit"], 1);
  EXPECT_EQ(values["returned"], 1);
  values = ok_json("get_sample_values", {{"table", schema_ + ".orders"}, {"column", "status"}});
  std::vector<std::string> seen = values["values"].get<std::vector<std::string>>();
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"open", "paid", "void"}));
  EXPECT_TRUE(logged("SELECT DISTINCT status FROM " + schema_ + ".orders"));
  EXPECT_EQ(
      error_text("get_sample_values", {{"table", schema_ + ".orders; DROP TABLE x"}, {"column", "status"}}),
      "table must match ^[A-Za-z0-9_.]+$ (got \"" + schema_ + ".orders; DROP TABLE x\")");
}

// A statement from a tool must not run inside (and, failing, abort) a transaction that an editor
// session holds open on the same connection.
TEST_F(PgToolsTest, StatementsWaitOutAnEditorSessionsOpenTransaction) {
  const std::string session_id = "assistant-tools-session";
  ok("sessions_create", {{"sessionId", session_id}});
  ok("sessions_set_connection", {{"sessionId", session_id}, {"connectionId", id_}});
  ok("sessions_begin_transaction", {{"sessionId", session_id}});
  const std::string refused = error_text("execute_statement", {{"statement", "SELECT nope"}});
  EXPECT_EQ(refused.rfind("Execution failed [TX_001]", 0), 0u) << refused;
  EXPECT_EQ(error_text("explain_statement", {{"statement", "SELECT nope"}})
                .rfind("explain_statement failed [TX_001]", 0),
            0u);
  EXPECT_EQ(ok("sessions_is_in_transaction", {{"sessionId", session_id}}), true)
      << "the session's transaction stands";
  ok("sessions_rollback_transaction", {{"sessionId", session_id}});
  EXPECT_EQ(ok_json("execute_statement", {{"statement", "SELECT 1 AS one"}})["rows"], Json::parse("[[1]]"));
}

// One turn's context is shared read-only by every call; turns on the same connection run at once.
TEST_F(PgToolsTest, ToolsRunAtOnceOnOneContext) {
  std::vector<std::future<ToolOutcome>> calls;
  for (int i = 0; i < 8; ++i) {
    calls.push_back(std::async(std::launch::async, [this, i] {
      return i % 2 == 0 ? run(*context_, "execute_statement",
                              {{"statement", "SELECT count(*) FROM " + schema_ + ".orders WHERE id > " +
                                                 std::to_string(i)}})
                        : run(*context_, "get_table_schema", {{"tables", {"orders"}}});
    }));
  }
  for (int i = 0; i < 8; ++i) {
    const ToolOutcome outcome = calls[i].get();
    ASSERT_FALSE(outcome.is_error) << std::get<ToolResultText>(outcome.content).text;
    const Json& result = std::get<ToolResultJson>(outcome.content).value;
    if (i % 2 == 0) {
      EXPECT_EQ(result["rows"][0][0], 30 - i);
    }
  }
}

class MariaDbToolsTest : public PgToolsTest {
 protected:
  void SetUp() override {
    std::string url;
    std::string ca;
    QM_REQUIRE_TEST_SERVER(url, "QM_TEST_MYSQL_URL");
    QM_REQUIRE_TEST_SERVER(ca, "QM_TEST_MYSQL_CA");
    const std::optional<Json> config = mariadb_connection_config(url, ca);
    ASSERT_TRUE(config) << url;
    static int counter = 0;
    schema_ = "qm_mytools_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    id_ = connect({{"name", schema_}, {"type", "mariadb"}, {"config", *config}});
    execute(id_, "CREATE DATABASE " + schema_);
    execute(id_, "CREATE TABLE " + schema_ + ".orders (id INT PRIMARY KEY, status VARCHAR(10) NOT NULL)");
    execute(id_, "INSERT INTO " + schema_ +
                     ".orders SELECT seq, ELT(1 + seq % 2, 'open', 'paid') FROM seq_1_to_40");
    context_ = context_for(id_, schema_, DatabaseType::Mariadb);
  }
  void TearDown() override {
    if (!id_.empty()) execute(id_, "DROP DATABASE IF EXISTS " + schema_);
  }
};

TEST_F(MariaDbToolsTest, ToolsReachTheNamedDatabase) {
  const Json tables = ok_json("list_tables", Json::object());
  EXPECT_EQ(tables["count"], 1);
  EXPECT_EQ(tables["tables"][0]["name"], "orders");
  const Json detail = ok_json("get_table_schema", {{"tables", {"ORDERS"}}});
  EXPECT_EQ(detail["found"], 1);
  EXPECT_EQ(detail["tables"][0]["primary_key"], Json::array({"id"}));

  EXPECT_EQ(ok_json("execute_statement", {{"statement", "SELECT id FROM " + schema_ + ".orders ORDER BY id"},
                                          {"limit", 5}})["row_count"],
            5);
  EXPECT_EQ(
      error_text("execute_statement", {{"statement", "SELECT SLEEP(1)"}}),
      "Statement rejected by safety classifier: Function 'SLEEP' is blocked: side effect or DoS risk. See "
      "safe_functions for the full list.");
  EXPECT_EQ(error_text("execute_statement", {{"statement", "UPDATE " + schema_ + ".orders SET status = 'x'"}})
                .rfind("Statement requires user confirmation", 0),
            0u);
  EXPECT_EQ(execute(id_, "SELECT COUNT(*) FROM " + schema_ + ".orders WHERE status = 'x'")["rows"][0][0], 0);
  const Json values =
      ok_json("get_sample_values", {{"table", schema_ + ".orders"}, {"column", "status"}, {"limit", 75}});
  EXPECT_EQ(values["limit"], 50);
  EXPECT_EQ(values["returned"], 2);
  EXPECT_FALSE(ok_json("explain_statement", {{"statement", "SELECT * FROM " + schema_ + ".orders"}})["plan"]
                   .get<std::string>()
                   .empty());
}

class SqliteToolsTest : public PgToolsTest {
 protected:
  void SetUp() override {
    id_ = connect_sqlite((dir_.path() / "tools.db").string());
    execute(id_,
            "CREATE TABLE items (id INTEGER PRIMARY KEY, kind TEXT NOT NULL, owner_id INTEGER REFERENCES "
            "people(id))");
    execute(id_, "CREATE TABLE people (id INTEGER PRIMARY KEY, email TEXT)");
    execute(
        id_,
        "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 1500) "
        "INSERT INTO items SELECT n, CASE n % 3 WHEN 0 THEN 'a' WHEN 1 THEN 'b' ELSE 'c' END, NULL FROM s");
    context_ = context_for(id_, std::nullopt, DatabaseType::Sqlite);
  }
  void TearDown() override {}
};

TEST_F(SqliteToolsTest, ToolsWorkWithoutADatabase) {
  EXPECT_EQ(ok_json("get_current_database", Json::object())["database"], nullptr);
  const Json tables = ok_json("list_tables", Json::object());
  EXPECT_EQ(tables.dump(),
            R"({"tables":[{"name":"items","kind":"table"},{"name":"people","kind":"table"}],"count":2})");
  const Json items = ok_json("get_table_schema", {{"tables", {"items", "Items"}}});
  EXPECT_EQ(items["found"], 1);
  EXPECT_EQ(items["requested"], 2);
  EXPECT_EQ(items["tables"][0]["foreign_keys"][0]["references_table"], "people");
  EXPECT_EQ(ok_json("search_columns", {{"pattern", "MAIL"}})["matches"].dump(),
            R"([{"table":"people","column":"email","data_type":"TEXT"}])");

  const Json all = ok_json("execute_statement", {{"statement", "SELECT * FROM items"}, {"limit", 5000}});
  EXPECT_EQ(all["row_count"], 1000);
  EXPECT_EQ(
      error_text("execute_statement", {{"statement", "PRAGMA table_info(items)"}}),
      "Statement rejected by safety classifier: PRAGMA statements are blocked. Use get_table_schema for "
      "read-only schema access.");
  EXPECT_EQ(ok_json("get_sample_values", {{"table", "items"}, {"column", "kind"}})["returned"], 3);

  // SQLite keeps text of any bytes; the model receives it as UTF-8.
  execute(id_, "INSERT INTO people VALUES (1, CAST(X'FF61' AS TEXT))");
  const Json odd = ok_json("execute_statement", {{"statement", "SELECT email FROM people"}});
  EXPECT_EQ(odd["rows"].dump(),
            "[[\"\xEF\xBF\xBD"
            "a\"]]");
}

}  // namespace
}  // namespace quillmere::testing
