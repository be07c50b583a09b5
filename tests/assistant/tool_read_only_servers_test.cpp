#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "browsing/browsing_app.h"
#include "peer/peer.h"
#include "providers/database/runtime/clock.h"
#include "providers/database/runtime/query_tracker.h"
#include "services/assistant/assistant_service.h"
#include "services/assistant/chat_turn.h"
#include "services/assistant/tools/tool_context.h"
#include "services/database/execute/tracked_run.h"
#include "services/services.h"
#include "support/clickhouse_connection_config.h"
#include "support/delaying_proxy.h"
#include "support/mariadb_connection_config.h"
#include "support/pg_connection_config.h"
#include "support/scripted_ai_provider.h"
#include "support/sql/postgres_refused_functions.h"
#include "support/tds_peer_connection_config.h"
#include "support/test_servers.h"

namespace quillmere::testing {
namespace {

// The tools' statements on the real servers, asked for by a scripted model through the tool loop
// of a chat turn: whatever a statement's functions do, the server refuses the write, and the
// turn's cancel and database reach the running statement.
// A tool the model calls, and a text of its request to the server at which the link stalls.
struct StallCase {
  const char* tool;
  Json input;
  const char* stall_at;
};

class ToolServersTurnTest : public BrowsingApp {
 protected:
  // Drives each case on a stalled link and checks that the turn and the tool's run end at the
  // turn's cancel (defined with its test below).
  void every_tool_ends_at_the_cancel(const std::string& type, Json config,
                                     const std::vector<StallCase>& cases);

  services::Services& services() { return *app_.handle().try_state<services::Services>(); }

  // A proxy in front of the server `config` names; `config` is changed to reach the server through
  // the proxy, in the clear, so the proxy can see what is sent.
  static std::unique_ptr<DelayingProxy> proxy_in_front(Json& config) {
    auto proxy = std::make_unique<DelayingProxy>(config["host"].get<std::string>(),
                                                 static_cast<std::uint16_t>(config["port"].get<int>()),
                                                 std::chrono::milliseconds(0));
    config["host"] = "127.0.0.1";
    config["port"] = proxy->port();
    config["ssl"] = {{"mode", "disable"}};
    return proxy;
  }

  AssistantChatResponse turn(const std::shared_ptr<AiProvider>& client, Json request) {
    const ChatTurnServices with{services().storage,
                                services().database,
                                services().schemas,
                                &services().assistant->streams(),
                                runtime_clock(app_.runtime()),
                                [&](const ChatRequest&) { return client; },
                                services().query_tracker};
    request["provider_type"] = "ollama";
    request["model"] = "llama";
    request["message"] = "go";
    return run_chat_turn(with, read_json<ChatRequest>(request));
  }

  // Waits (up to 10 s) until the server holds no session on `database`, asked through `watcher`.
  void expect_no_sessions_on(const std::string& watcher, const std::string& database) {
    const std::string open = "SELECT count(*) FROM pg_stat_activity WHERE datname = '" + database + "'";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (execute(watcher, open)["rows"][0][0] != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(execute(watcher, open)["rows"][0][0], 0);
  }

  // A connection to a scripted TDS peer on `port`, its database "qm".
  std::string connect_tds_peer(const std::string& name, std::uint16_t port) {
    return connect({{"name", name}, {"type", "mssql"}, {"config", tds_peer_connection_config(port)}});
  }

  // One turn in which the model calls each (tool, input) once, in one call; the tool results'
  // texts (their JSON dumped), in order.
  std::vector<std::string> tool_results(const std::string& connection,
                                        const std::optional<std::string>& database,
                                        const std::vector<std::pair<std::string, Json>>& calls) {
    ScriptedCall first;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      first.events.push_back(
          tool_call_event("c" + std::to_string(i), calls[i].first, calls[i].second.dump()));
    }
    first.events.push_back(done_event(StopReason::ToolUse));
    auto client = std::make_shared<ScriptedAiProvider>(
        std::vector<ScriptedCall>{first, {{done_event(StopReason::EndTurn)}}});
    Json request = {{"stream_id", "s-" + std::to_string(++streams_)}, {"connection_id", connection}};
    if (database) request["database"] = *database;
    const AssistantChatResponse response = turn(client, request);
    std::vector<std::string> out;
    const Json stored =
        ok("assistant_conversations_messages_list", {{"conversationId", response.conversation_id}});
    for (const Json& block : stored[1]["blocks"]) {
      if (block["kind"] != "tool_result") continue;
      const Json& content = block["tool_result"]["content"];
      out.push_back(content.contains("text") ? content["text"].get<std::string>() : content["json"].dump());
    }
    return out;
  }

  std::vector<std::string> statements(const std::string& connection, const std::vector<std::string>& texts) {
    std::vector<std::pair<std::string, Json>> calls;
    for (const std::string& text : texts) calls.emplace_back("execute_statement", Json{{"statement", text}});
    return tool_results(connection, std::nullopt, calls);
  }

  std::string connect_pg(const std::string& name) {
    const std::optional<Json> config = pg_connection_config(pg_url_);
    EXPECT_TRUE(config) << pg_url_;
    return connect({{"name", name}, {"type", "postgresql"}, {"config", *config}});
  }

  Json mariadb_form(const std::string& name) {
    const std::optional<Json> config = mariadb_connection_config(my_url_, my_ca_);
    EXPECT_TRUE(config) << my_url_;
    if (!config) return nullptr;
    my_default_ = (*config)["database"].get<std::string>();
    return {{"name", name}, {"type", "mariadb"}, {"config", *config}};
  }

  static std::string own_name(const std::string& stem) {
    static int counter = 0;
    return "qm_ro_" + stem + "_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
  }

  std::string pg_url_;
  std::string my_url_;
  std::string my_ca_;
  std::string my_default_;
  int streams_ = 0;
};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A tool result's JSON; an error text fails the test, naming it.
Json result_json(const std::string& text) {
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) ADD_FAILURE() << text;
  return value;
}

TEST_F(ToolServersTurnTest, PostgresToolStatementsCannotWrite) {
  QM_REQUIRE_TEST_SERVER(pg_url_, "QM_TEST_PG_URL");
  const std::string s = own_name("pg");
  const std::string id = connect_pg(s);
  execute(id, "CREATE SCHEMA " + s);
  execute(id, "CREATE TABLE " + s + ".t (id integer)");
  execute(id, "CREATE FUNCTION " + s + ".f() RETURNS integer LANGUAGE sql VOLATILE AS 'INSERT INTO " + s +
                  ".t VALUES (1) RETURNING 1'");
  const std::string read_only = "cannot execute INSERT in a read-only transaction";
  const struct {
    std::string statement;
    std::string expected;
  } cases[] = {
      {"SELECT " + s + ".f()", read_only},
      {"EXPLAIN ANALYZE SELECT " + s + ".f()", read_only},
      {"VALUES ((SELECT " + s + ".f()))", read_only},
      {"SELECT 1 ORDER BY " + s + ".f()", read_only},
      {"SELECT 1 WHERE " + s + ".f() = 1", read_only},
      {"SELECT lo_creat(-1)", "Function 'lo_creat' is blocked"},
      {"SELECT lo_from_bytea(0, 'x')", "Function 'lo_from_bytea' is blocked"},
      {"SELECT pg_logical_emit_message(true, 'qm', 'x')", "Function 'pg_logical_emit_message' is blocked"},
      {"SELECT set_config('search_path', 'x', false)", "Function 'set_config' is blocked"},
  };
  std::vector<std::string> texts;
  for (const auto& c : cases) texts.push_back(c.statement);
  const std::vector<std::string> results = statements(id, texts);
  ASSERT_EQ(results.size(), std::size(cases));
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_TRUE(contains(results[i], cases[i].expected)) << cases[i].statement << ": " << results[i];
  }
  EXPECT_EQ(execute(id, "SELECT count(*) FROM " + s + ".t")["rows"][0][0], 0);
  // The session is as it was: no transaction left open, no time limit left set.
  EXPECT_EQ(execute(id, "SHOW statement_timeout")["rows"][0][0], "0");
  EXPECT_EQ(execute(id,
                    "SELECT count(*) FROM pg_stat_activity WHERE pid = pg_backend_pid() AND xact_start "
                    "IS NOT NULL AND state <> 'active'")["rows"][0][0],
            0);
  execute(id, "DROP SCHEMA " + s + " CASCADE");
}

// What a function that acts or runs SQL from text would do, checked on the server: another
// session ended, a replication slot made, statistics or the configuration reset, a large object
// made, a server file read. Neither the assistant's tools nor a read-only connection run any of
// them, however the name is spelled.
TEST_F(ToolServersTurnTest, PostgresActingAndSqlTextFunctionsRunNowhere) {
  QM_REQUIRE_TEST_SERVER(pg_url_, "QM_TEST_PG_URL");
  const std::string s = own_name("act");
  const std::string watcher = connect_pg(s);
  std::optional<Json> config = pg_connection_config(pg_url_);
  ASSERT_TRUE(config);
  (*config)["connectionPooling"] = {{"minConnections", 1}, {"maxConnections", 1}};
  const std::string victim = connect({{"name", s + "_victim"}, {"type", "postgresql"}, {"config", *config}});
  const std::string read_only =
      connect({{"name", s + "_ro"}, {"type", "postgresql"}, {"config", *config}, {"readOnly", true}});
  const Json pid = execute(victim, "SELECT pg_backend_pid()")["rows"][0][0];
  const std::string slot = s + "_slot";
  const auto one = [&](const std::string& sql) { return execute(watcher, sql)["rows"][0][0]; };
  const auto server_state = [&] {
    return Json::array(
        {one("SELECT count(*) FROM pg_stat_activity WHERE pid = " + pid.dump()),
         one("SELECT count(*) FROM pg_replication_slots WHERE slot_name = '" + slot + "'"),
         one("SELECT stats_reset::text FROM pg_stat_database WHERE datname = current_database()"),
         one("SELECT stats_reset::text FROM pg_stat_bgwriter"), one("SELECT pg_conf_load_time()::text"),
         one("SELECT count(*) FROM pg_largeobject_metadata")});
  };
  const Json before = server_state();
  ASSERT_EQ(before[0], 1);
  const std::string kill = "SELECT pg_terminate_backend(" + pid.dump() + ")";
  const auto in_text = [](const std::string& sql) {
    std::string quoted;
    for (char c : sql) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return "'" + quoted + "'";
  };
  const struct {
    std::string statement;
    std::string refused;  // the function the assistant names
  } cases[] = {
      {R"(SELECT "lo_create"(0))", "lo_create"},
      {R"(SELECT "pg_catalog"."lo_import"('/etc/hostname'))", "lo_import"},
      {R"(SELECT * FROM pg_catalog . "lo_import" ('/etc/hostname'))", "lo_import"},
      {R"(SELECT U&"lo_cr\0065ate"(0))", "lo_create"},
      {R"(SELECT "pg_terminate_backend"()" + pid.dump() + ")", "pg_terminate_backend"},
      {"SELECT query_to_xml(" + in_text(kill) + ", true, false, '')", "query_to_xml"},
      {"SELECT query_to_xmlschema(" + in_text(kill) + ", true, false, '')", "query_to_xmlschema"},
      {"SELECT query_to_xml_and_xmlschema(" + in_text(kill) + ", true, false, '')",
       "query_to_xml_and_xmlschema"},
      {"SELECT * FROM ts_stat(" +
           in_text("SELECT to_tsvector(pg_terminate_backend(" + pid.dump() + ")::text)") + ")",
       "ts_stat"},
      {"SELECT ts_rewrite('a'::tsquery, " + in_text("SELECT 'a'::tsquery, 'b'::tsquery") + ")", "ts_rewrite"},
      {"SELECT query_to_xml(" + in_text("SELECT pg_create_physical_replication_slot('" + slot + "')") +
           ", true, false, '')",
       "query_to_xml"},
      {"SELECT pg_stat_reset()", "pg_stat_reset"},
      {"SELECT pg_stat_reset_shared('bgwriter')", "pg_stat_reset_shared"},
      {"SELECT pg_reload_conf()", "pg_reload_conf"},
      {"SELECT pg_read_file('/etc/hostname')", "pg_read_file"},
      {"SELECT pg_ls_dir('.')", "pg_ls_dir"},
      {"SELECT pg_advisory_lock(74266)", "pg_advisory_lock"},
      {"SELECT pg_logical_emit_message(true, 'qm', 'x')", "pg_logical_emit_message"},
      {"EXPLAIN SELECT 1 FROM (SELECT pg_cancel_backend(" + pid.dump() + ")) AS x", "pg_cancel_backend"},
  };
  std::vector<std::string> texts;
  for (const auto& c : cases) texts.push_back(c.statement);
  const std::vector<std::string> results = statements(watcher, texts);
  ASSERT_EQ(results.size(), std::size(cases));
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_TRUE(contains(results[i], "Function '" + cases[i].refused + "' is blocked"))
        << cases[i].statement << ": " << results[i];
    const Json refused =
        fail("db_queries_execute", {{"connectionId", read_only}, {"query", cases[i].statement}});
    EXPECT_EQ(refused.value("code", ""), "QUERY_010") << cases[i].statement << ": " << refused.dump();
  }
  // Harmless volatile functions still run, on both.
  const std::string harmless = "SELECT random() < 2 AS r, clock_timestamp() IS NOT NULL AS c";
  EXPECT_EQ(result_json(statements(watcher, {harmless})[0])["rows"][0][0], true);
  EXPECT_EQ(execute(read_only, harmless)["rows"][0][0], true);
  EXPECT_EQ(server_state(), before);
  EXPECT_EQ(execute(victim, "SELECT pg_backend_pid()")["rows"][0][0], pid);
  execute(watcher,
          "SELECT pg_drop_replication_slot(slot_name) FROM pg_replication_slots WHERE slot_name = '" + slot +
              "'");
}

// The class of refused functions is the server's own: every volatile function of its catalogue
// and every function given a query as text is refused or known harmless, and none both.
TEST_F(ToolServersTurnTest, PostgresCatalogueFunctionsAreRefusedOrHarmless) {
  QM_REQUIRE_TEST_SERVER(pg_url_, "QM_TEST_PG_URL");
  const std::string id = connect_pg(own_name("cat"));
  const Json rows =
      execute(id,
              "SELECT DISTINCT lower(proname) FROM pg_proc WHERE pronamespace = "
              "'pg_catalog'::regnamespace AND (provolatile = 'v' OR EXISTS (SELECT 1 FROM "
              "unnest(proargnames, proargtypes::oid[]) AS a(n, t) WHERE n IN ('query', 'cursor') "
              "AND t IN ('text'::regtype, 'refcursor'::regtype)))")["rows"];
  ASSERT_GT(rows.size(), 100u);
  const auto harmless = postgres_harmless_volatile_functions();
  for (const Json& row : rows) {
    const std::string name = row[0].get<std::string>();
    const bool is_harmless = std::find(harmless.begin(), harmless.end(), name) != harmless.end();
    EXPECT_NE(postgres_function_refusal(name).has_value(), is_harmless) << name;
  }
  for (const char* runs : {"query_to_xml", "ts_stat", "cursor_to_xml", "dblink_exec"})
    EXPECT_EQ(postgres_function_refusal(runs), RefusedFunctionKind::RunsSqlText) << runs;
}

TEST_F(ToolServersTurnTest, PostgresToolStatementsRunInTheTurnsDatabase) {
  QM_REQUIRE_TEST_SERVER(pg_url_, "QM_TEST_PG_URL");
  const std::string other = own_name("pgdb");
  const std::string id = connect_pg(other);
  const std::string items = other + "_items";
  execute(id, "CREATE DATABASE " + other);
  // The same table name in the connection's database (one row) and in "other" (three), written
  // there through a connection of its own.
  execute(id, "CREATE TABLE " + items + " (kind text)");
  execute(id, "INSERT INTO " + items + " VALUES ('home')");
  std::optional<Json> config = pg_connection_config(pg_url_);
  ASSERT_TRUE(config);
  (*config)["database"] = other;
  const std::string there =
      connect({{"name", other + "_there"}, {"type", "postgresql"}, {"config", *config}});
  execute(there, "CREATE TABLE " + items + " (kind text, only_other integer)");
  execute(there, "INSERT INTO " + items + " VALUES ('a', 1), ('b', 2), ('c', 3)");
  execute(there, "CREATE FUNCTION f() RETURNS integer LANGUAGE sql VOLATILE AS 'INSERT INTO " + items +
                     " VALUES (''w'', 0) RETURNING 1'");

  const std::vector<std::string> found =
      tool_results(id, other,
                   {{"get_current_database", Json::object()},
                    {"execute_statement", {{"statement", "SELECT count(*) AS n FROM " + items}}},
                    {"get_sample_values", {{"table", items}, {"column", "kind"}}},
                    {"explain_statement", {{"statement", "SELECT only_other FROM " + items}}},
                    {"execute_statement", {{"statement", "SELECT current_database() AS db"}}},
                    {"execute_statement", {{"statement", "SELECT f()"}}}});
  ASSERT_EQ(found.size(), 6u);
  EXPECT_EQ(result_json(found[0])["database"], other);
  EXPECT_EQ(result_json(found[1])["rows"], Json::parse("[[3]]")) << found[1];
  EXPECT_EQ(result_json(found[2])["returned"], 3) << found[2];
  EXPECT_FALSE(contains(found[3], "failed")) << found[3];
  EXPECT_EQ(result_json(found[4])["rows"][0][0], other) << found[4];
  EXPECT_TRUE(contains(found[5], "cannot execute INSERT in a read-only transaction")) << found[5];
  EXPECT_EQ(execute(there, "SELECT count(*) FROM " + items)["rows"][0][0], 3);

  // The connection's own database, named or not, and a database that does not exist.
  const std::string count = "SELECT count(*) AS n FROM " + items;
  for (const std::optional<std::string>& database :
       {std::optional<std::string>("qm"), std::optional<std::string>()}) {
    const std::vector<std::string> rows =
        tool_results(id, database, {{"execute_statement", {{"statement", count}}}});
    EXPECT_EQ(result_json(rows.at(0))["rows"], Json::parse("[[1]]")) << rows.at(0);
  }
  const std::vector<std::string> missing =
      tool_results(id, other + "_missing", {{"execute_statement", {{"statement", "SELECT 1"}}}});
  EXPECT_TRUE(contains(missing.at(0),
                       "Execution failed [SCHEMA_004]: Failed to switch to database '" + other + "_missing'"))
      << missing.at(0);
  // The user's statements still run in the connection's own database.
  EXPECT_EQ(execute(id, count)["rows"][0][0], 1);
  execute(id, "DROP TABLE " + items);
  // The turns' connections to "other" closed with their turns.
  ok("connections_delete", {{"id", there}});
  expect_no_sessions_on(id, other);
  execute(id, "DROP DATABASE " + other);
}

// The schema tools read the catalogue of the turn's database, whether it is the connection's own
// or another one: each of two fresh databases holds a table of its own.
TEST_F(ToolServersTurnTest, PostgresSchemaToolsAnswerForTheTurnsDatabase) {
  QM_REQUIRE_TEST_SERVER(pg_url_, "QM_TEST_PG_URL");
  const std::string home = own_name("pghome");
  const std::string away = own_name("pgaway");
  const std::string admin = connect_pg(home + "_admin");
  execute(admin, "CREATE DATABASE " + home);
  execute(admin, "CREATE DATABASE " + away);
  std::optional<Json> config = pg_connection_config(pg_url_);
  ASSERT_TRUE(config);
  (*config)["database"] = home;
  const std::string id = connect({{"name", home}, {"type", "postgresql"}, {"config", *config}});
  (*config)["database"] = away;
  const std::string there = connect({{"name", away}, {"type", "postgresql"}, {"config", *config}});
  execute(id, "CREATE TABLE home_items (id integer PRIMARY KEY, home_note text)");
  execute(there, "CREATE TABLE away_items (id integer PRIMARY KEY, away_note text NOT NULL)");
  ok("connections_delete", {{"id", there}});

  const struct {
    std::optional<std::string> database;
    std::string table;
    std::string column;
    std::string type;
    bool nullable;
  } cases[] = {{std::nullopt, "home_items", "home_note", "text", true},
               {home, "home_items", "home_note", "text", true},
               {away, "away_items", "away_note", "text", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.database.value_or("connection's own"));
    const std::vector<std::string> found =
        tool_results(id, c.database,
                     {{"list_tables", Json::object()},
                      {"get_table_schema", {{"tables", {"home_items", "away_items"}}}},
                      {"search_columns", {{"pattern", "_NOTE"}}}});
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(result_json(found[0]), Json::parse(R"({"tables":[{"name":")" + c.table +
                                                 R"(","schema":"public","kind":"table"}],"count":1})"))
        << found[0];
    const Json detail = result_json(found[1]);
    EXPECT_EQ(detail["found"], 1) << found[1];
    EXPECT_EQ(detail["tables"][0]["name"], c.table) << found[1];
    EXPECT_EQ(detail["tables"][0]["columns"][1],
              (Json{{"name", c.column}, {"data_type", c.type}, {"nullable", c.nullable}}))
        << found[1];
    EXPECT_EQ(detail["tables"][0]["primary_key"], Json::array({"id"})) << found[1];
    EXPECT_EQ(result_json(found[2])["matches"],
              Json::parse(R"([{"table":")" + c.table + R"(","schema":"public","column":")" + c.column +
                          R"(","data_type":"text"}])"))
        << found[2];
  }
  ok("connections_delete", {{"id", id}});
  // The turns' connections to both databases closed with them.
  const std::string open =
      "SELECT count(*) FROM pg_stat_activity WHERE datname IN ('" + home + "', '" + away + "')";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (execute(admin, open)["rows"][0][0] != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(execute(admin, open)["rows"][0][0], 0);
  execute(admin, "DROP DATABASE " + home);
  execute(admin, "DROP DATABASE " + away);
}

TEST_F(ToolServersTurnTest, PostgresToolStatementsStopAtTheSettingsTimeLimit) {
  QM_REQUIRE_TEST_SERVER(pg_url_, "QM_TEST_PG_URL");
  const std::string other = own_name("pglimit");
  const std::string id = connect_pg(other);
  execute(id, "CREATE DATABASE " + other);
  ok("settings_set", {{"key", "assistant.tool_statement_timeout_seconds"}, {"value", "1"}});
  const std::string slow = "SELECT count(*) FROM generate_series(1, 30000) a, generate_series(1, 30000) b";
  // In the connection's own database and in another one: the limit reaches both sessions.
  for (const std::optional<std::string>& database : {std::optional<std::string>(), std::optional(other)}) {
    SCOPED_TRACE(database.value_or("own"));
    const auto started = std::chrono::steady_clock::now();
    const std::vector<std::string> results =
        tool_results(id, database, {{"execute_statement", {{"statement", slow}}}});
    EXPECT_TRUE(contains(results.at(0), "canceling statement due to statement timeout")) << results.at(0);
    // One second; the margin keeps a loaded machine from failing it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
  }
  ok("settings_delete", {{"key", "assistant.tool_statement_timeout_seconds"}});
  execute(id, "DROP DATABASE " + other);
}

TEST_F(ToolServersTurnTest, MariaDbToolStatementsCannotWriteAndRunInTheTurnsDatabase) {
  QM_REQUIRE_TEST_SERVER(my_url_, "QM_TEST_MYSQL_URL");
  QM_REQUIRE_TEST_SERVER(my_ca_, "QM_TEST_MYSQL_CA");
  const std::string other = own_name("my");
  const std::string id = connect(mariadb_form(other));
  const std::string items = other + "_items";
  execute(id, "CREATE DATABASE " + other);
  // The same table name in the connection's default database (one row) and in "other" (three).
  execute(id, "CREATE TABLE " + items + " (kind VARCHAR(5))");
  execute(id, "INSERT INTO " + items + " VALUES ('home')");
  execute(id, "CREATE TABLE " + other + "." + items + " (kind VARCHAR(5), only_other INT)");
  execute(id, "INSERT INTO " + other + "." + items + " VALUES ('a', 1), ('b', 2), ('c', 3)");
  execute(id, "CREATE FUNCTION " + other + ".f() RETURNS INT MODIFIES SQL DATA BEGIN INSERT INTO " + other +
                  "." + items + " VALUES ('w', 0); RETURN 1; END");

  const std::vector<std::string> found =
      tool_results(id, other,
                   {{"get_current_database", Json::object()},
                    {"execute_statement", {{"statement", "SELECT COUNT(*) AS n FROM " + items}}},
                    {"get_sample_values", {{"table", items}, {"column", "kind"}}},
                    {"explain_statement", {{"statement", "SELECT only_other FROM " + items}}}});
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(Json::parse(found[0])["database"], other);
  EXPECT_EQ(Json::parse(found[1])["rows"], Json::parse("[[3]]")) << found[1];
  EXPECT_EQ(Json::parse(found[2])["returned"], 3) << found[2];
  EXPECT_FALSE(contains(found[3], "failed")) << found[3];

  const std::string read_only = "READ ONLY transaction";
  const struct {
    std::string statement;
    std::string expected;
  } cases[] = {
      {"SELECT f()", read_only},
      {"SELECT /*!50000 f() */", read_only},
      {"SELECT 1 /*M! + f() */", read_only},
      {"WITH c AS (SELECT f() AS v) SELECT v FROM c", read_only},
  };
  std::vector<std::pair<std::string, Json>> calls;
  for (const auto& c : cases) calls.emplace_back("execute_statement", Json{{"statement", c.statement}});
  const std::vector<std::string> results = tool_results(id, other, calls);
  ASSERT_EQ(results.size(), std::size(cases));
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_TRUE(contains(results[i], cases[i].expected)) << cases[i].statement << ": " << results[i];
  }
  EXPECT_EQ(execute(id, "SELECT COUNT(*) FROM " + other + "." + items)["rows"][0][0], 3);
  // The session is as it was: its own database, no time limit.
  EXPECT_EQ(execute(id, "SELECT DATABASE(), @@SESSION.max_statement_time")["rows"][0],
            Json::parse(R"([")" + my_default_ + R"(", 0.0])"));
  execute(id, "DROP TABLE " + items);
  execute(id, "DROP DATABASE " + other);
}

TEST_F(ToolServersTurnTest, SqliteToolStatementsRunUnderQueryOnly) {
  const std::string id = connect_sqlite((dir_.path() / "ro.db").string());
  execute(id, "CREATE TABLE t (id INTEGER)");
  // Below the validators: the tools' runner itself refuses a write on the server.
  const std::vector<std::string> results = statements(id, {"SELECT count(*) FROM t"});
  EXPECT_EQ(Json::parse(results.at(0))["rows"], Json::parse("[[0]]"));
  const std::shared_ptr<const ToolContext> context =
      tool_context_new(id, std::nullopt, DatabaseType::Sqlite, services().database, services().schemas);
  EXPECT_THROW(context->statement_runner->run_statement(id, "INSERT INTO t VALUES (1)", 10), AppError);
  EXPECT_EQ(execute(id, "SELECT count(*) FROM t")["rows"][0][0], 0);
  // query_only is off again for the user's own statements.
  execute(id, "INSERT INTO t VALUES (2)");
  EXPECT_EQ(execute(id, "SELECT count(*) FROM t")["rows"][0][0], 1);
}

TEST_F(ToolServersTurnTest, ClickHouseToolStatementsAreReadOnlyTimeLimitedAndInTheTurnsDatabase) {
  std::string url;
  QM_REQUIRE_TEST_SERVER(url, "QM_TEST_CLICKHOUSE_URL");
  const std::optional<Json> config = clickhouse_connection_config(url);
  ASSERT_TRUE(config) << url;
  const std::string db = own_name("ch");
  const std::string id = connect({{"name", db}, {"type", "clickhouse"}, {"config", *config}});
  execute(id, "CREATE DATABASE " + db);
  execute(id, "CREATE TABLE " + db + ".t (n UInt32) ENGINE = Memory");
  execute(id, "INSERT INTO " + db + ".t VALUES (1)");

  // Below the validators: the server refuses every write the tools' runner sends.
  const std::shared_ptr<const ToolContext> context =
      tool_context_new(id, std::nullopt, DatabaseType::Clickhouse, services().database, services().schemas);
  const std::string writes[] = {"INSERT INTO " + db + ".t VALUES (2)",
                                "CREATE TABLE " + db + ".more (n UInt32) ENGINE = Memory",
                                "TRUNCATE TABLE " + db + ".t", "DROP TABLE " + db + ".t", "SET readonly = 0"};
  for (const std::string& statement : writes) {
    try {
      context->statement_runner->run_statement(id, statement, 10);
      ADD_FAILURE() << statement << " ran";
    } catch (const AppError& error) {
      EXPECT_TRUE(contains(error.message(), "readonly mode")) << statement << ": " << error.message();
    }
  }
  EXPECT_EQ(execute(id, "SELECT count() AS c, sum(n) AS s FROM " + db + ".t")["rows"][0],
            Json::parse("[\"1\",\"1\"]"));
  EXPECT_EQ(execute(id, "SELECT count() FROM system.tables WHERE database = '" + db + "'")["rows"][0][0],
            "1");

  // The setting's limit reaches the server as max_execution_time, through a turn.
  ok("settings_set", {{"key", "assistant.tool_statement_timeout_seconds"}, {"value", "1"}});
  const auto started = std::chrono::steady_clock::now();
  const std::vector<std::string> results = statements(id, {"SELECT count() FROM system.numbers"});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(contains(results[0], "Timeout exceeded")) << results[0];
  EXPECT_TRUE(contains(results[0], "maximum: 1")) << results[0];
  // A statement cannot lift that limit with settings of its own.
  const std::vector<std::string> lifted =
      statements(id, {"SELECT count() FROM system.numbers SETTINGS max_execution_time = 0"});
  ASSERT_EQ(lifted.size(), 1u);
  EXPECT_TRUE(contains(lifted[0], "A SETTINGS clause changes the limits")) << lifted[0];

  // The tools run in the turn's database: the same table name there (three rows) and in the
  // connection's own (one row). 18.16 has no EXPLAIN to try.
  const std::string items = db + "_items";
  execute(id, "CREATE TABLE default." + items + " (kind String) ENGINE = Memory");
  execute(id, "INSERT INTO default." + items + " VALUES ('home')");
  execute(id, "CREATE TABLE " + db + "." + items + " (kind String) ENGINE = Memory");
  execute(id, "INSERT INTO " + db + "." + items + " VALUES ('a'), ('b'), ('c')");
  const std::vector<std::string> found =
      tool_results(id, db,
                   {{"execute_statement", {{"statement", "SELECT count() AS n FROM " + items}}},
                    {"get_sample_values", {{"table", items}, {"column", "kind"}}}});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(Json::parse(found[0])["rows"], Json::parse(R"([["3"]])")) << found[0];
  EXPECT_EQ(Json::parse(found[1])["returned"], 3) << found[1];

  // The user's own statements carry none of the tools' settings.
  execute(id, "INSERT INTO " + db + ".t VALUES (2)");
  EXPECT_EQ(execute(id, "SELECT count() FROM " + db + ".t")["rows"][0][0], "2");
  EXPECT_EQ(execute(id, "SELECT count() FROM " + items)["rows"][0][0], "1");
  execute(id, "DROP TABLE default." + items);
  execute(id, "DROP DATABASE " + db);
}

// SQL Server's tool statements run in the turn's database: USE on the tool's own session, inside
// its rolled-back transaction. The peer keeps the database USE chose for the session until the
// client asks for a session reset, as a server does for a pooled connection.
TEST_F(ToolServersTurnTest, SqlServerToolStatementsRunInTheTurnsDatabase) {
  const auto use = [](const std::string& database) {
    return nlohmann::json{{"match", "USE [" + database + "]"}, {"session_set", {{"database", database}}}};
  };
  tdspeer::TdsPeer peer(
      nlohmann::json{{"connections",
                      {{{"login", {{"user", "qm"}, {"password", "qmpass"}, {"database", "qm"}}},
                        {"prelogin", {{"encryption", "not_supported"}}},
                        {"rules",
                         {{{"match", "SELECT 1"},
                           {"results", {{{"columns", {{{"name", "x"}, {"type", "int"}}}}, {"rows", {{1}}}}}}},
                          {{"match", "BEGIN TRANSACTION"}, {"transaction", "begin"}},
                          {{"match", "ROLLBACK"}, {"transaction", "rollback"}},
                          use("qm"),
                          use("qm_other"),
                          // Every other statement answers the session's database.
                          {{"match", "*"}, {"session_read", "database"}, {"default", "qm"}}}}}}}});
  const std::string id = connect_tds_peer("sqlserver-db", peer.port());
  const struct {
    std::optional<std::string> database;
    std::string expected;
  } cases[] = {{"qm_other", "qm_other"}, {std::nullopt, "qm"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.database.value_or("connection's own"));
    const std::size_t before = peer.transcript().size();
    const std::vector<std::string> found =
        tool_results(id, c.database,
                     {{"execute_statement", {{"statement", "SELECT DB_NAME() AS db"}}},
                      {"get_sample_values", {{"table", "dbo.items"}, {"column", "kind"}}}});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(result_json(found[0])["rows"], Json::array({Json::array({c.expected})})) << found[0];
    EXPECT_EQ(result_json(found[1])["values"], Json::array({c.expected})) << found[1];
    // Each tool statement: its transaction, the database, the statement, the rollback.
    std::vector<std::string> batches;  // batch texts and the statements of RPCs
    const nlohmann::json transcript = peer.transcript();
    for (std::size_t i = before; i < transcript.size(); ++i) {
      const nlohmann::json& event = transcript[i];
      if (event["event"] == "batch") batches.push_back(event["text"]);
      if (event["event"] == "rpc") batches.push_back(event["params"][0].value("value", ""));
    }
    ASSERT_EQ(batches.size(), 8u) << nlohmann::json(batches).dump();
    for (std::size_t i = 0; i < batches.size(); i += 4) {
      EXPECT_EQ(batches[i], "BEGIN TRANSACTION");
      EXPECT_EQ(batches[i + 1], "USE [" + c.expected + "]");
      EXPECT_EQ(batches[i + 3], "ROLLBACK");
    }
    EXPECT_NE(batches[2].find("DB_NAME()"), std::string::npos) << batches[2];
    EXPECT_NE(batches[6].find("DISTINCT kind FROM dbo.items"), std::string::npos) << batches[6];
  }
  // The user's own statements run in the connection's database again.
  EXPECT_EQ(execute(id, "SELECT DB_NAME() AS db")["rows"][0][0], "qm");
}

// On the engines without a statement time limit of their own, the tool's limit stops a statement
// that runs past it: SQLite interrupts it, SQL Server sends an attention. The model is told, the
// turn goes on, and the connection is free.
TEST_F(ToolServersTurnTest, ALongToolStatementStopsAtTheTimeLimit) {
  ok("settings_set", {{"key", "assistant.tool_statement_timeout_seconds"}, {"value", "1"}});
  tdspeer::TdsPeer peer(
      nlohmann::json{{"connections",
                      {{{"login", {{"user", "qm"}, {"password", "qmpass"}}},
                        {"prelogin", {{"encryption", "not_supported"}}},
                        {"rules",
                         {{{"match", "SELECT 1"},
                           {"results", {{{"columns", {{{"name", "x"}, {"type", "int"}}}}, {"rows", {{1}}}}}}},
                          {{"match", "BEGIN TRANSACTION"}, {"transaction", "begin"}},
                          {{"match", "ROLLBACK"}, {"transaction", "rollback"}},
                          {{"match", "USE [qm]"}},
                          // Every other statement starts its reply and holds the rest back for a minute.
                          {{"match", "*"},
                           {"results", {{{"columns", {{{"name", "n"}, {"type", "int"}}}}, {"rows", {{1}}}}}},
                           {"stall_ms", 60000},
                           {"attention", "ack"}}}}}}}});
  struct Case {
    std::string name;
    std::string connection;
    std::string statement;
  };
  const Case cases[] = {
      {"sqlite", connect_sqlite((dir_.path() / "limit.db").string()),
       "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 4000000000) "
       "SELECT count(*) FROM c"},
      {"sqlserver", connect_tds_peer("limit", peer.port()), "SELECT count(*) AS n FROM dbo.big"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto started = std::chrono::steady_clock::now();
    const std::vector<std::string> results = statements(c.connection, {c.statement});
    // One second's limit; the margin keeps a loaded machine from failing it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(contains(results[0], "ran past its time limit of 1 s")) << results[0];
  }
  EXPECT_EQ(execute(cases[0].connection, "SELECT 1 AS one")["rows"][0][0], 1);
  // The statement that reached the server was stopped there by an attention. On a loaded machine
  // the limit can pass while the tool's connection is still being set up: the statement is then
  // never sent, and no attention is needed.
  bool sent = false;
  bool attention = false;
  for (const nlohmann::json& event : peer.transcript()) {
    const std::string text = event["event"] == "batch" ? event.value("text", "")
                             : event["event"] == "rpc" ? event["params"][0].value("value", "")
                                                       : "";
    sent = sent || contains(text, "dbo.big");
    attention = attention || event["event"] == "attention";
  }
  EXPECT_TRUE(attention || !sent);
  EXPECT_EQ(execute(cases[1].connection, "SELECT 1")["rows"][0][0], 1);
}

// Whether the tracker lists a tool statement's run.
bool tool_run_registered(const QueryTracker& tracker) {
  for (const QueryId& id : active_query_ids(tracker)) {
    if (id.starts_with("assistant-tool-")) return true;
  }
  return false;
}

// On a link that stops answering once the tool's statement is sent, neither the server's time
// limit nor its answer to a cancel comes back: the program's own end time ends the statement
// (its connection broken), and so does the turn's cancel, soon after it.
TEST_F(ToolServersTurnTest, TheTimeLimitAndTheCancelHoldOnAStalledLink) {
  QM_REQUIRE_TEST_SERVER(pg_url_, "QM_TEST_PG_URL");
  std::optional<Json> config = pg_connection_config(pg_url_);
  ASSERT_TRUE(config);
  const std::unique_ptr<DelayingProxy> proxy = proxy_in_front(*config);
  const std::string id = connect({{"name", own_name("stall")}, {"type", "postgresql"}, {"config", *config}});
  ok("settings_set", {{"key", "assistant.tool_statement_timeout_seconds"}, {"value", "2"}});

  proxy->stall_when_sent("qm_stalled_limit");
  auto started = std::chrono::steady_clock::now();
  const std::vector<std::string> results = statements(id, {"SELECT 1 AS qm_stalled_limit"});
  // Two seconds and a grace; the margin keeps a loaded machine from failing it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(contains(results[0], "ran past its time limit of 2 s")) << results[0];
  proxy->set_stalled(false);

  ok("settings_set", {{"key", "assistant.tool_statement_timeout_seconds"}, {"value", "60"}});
  proxy->stall_when_sent("qm_stalled_cancel");
  ScriptedCall first{{tool_call_event("c0", "execute_statement",
                                      Json{{"statement", "SELECT 1 AS qm_stalled_cancel"}}.dump()),
                      done_event(StopReason::ToolUse)}};
  auto client = std::make_shared<ScriptedAiProvider>(
      std::vector<ScriptedCall>{first, {{done_event(StopReason::EndTurn)}}});
  const std::string stream = own_name("stallcancel");
  std::future<AssistantChatResponse> answer = std::async(std::launch::async, [&] {
    return turn(client, {{"stream_id", stream}, {"connection_id", id}});
  });
  const QueryTracker& tracker = *services().query_tracker;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!tool_run_registered(tracker) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(tool_run_registered(tracker));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the statement is on the link
  started = std::chrono::steady_clock::now();
  EXPECT_TRUE(services().assistant->streams().cancel(stream));
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // Half a second's grace; the server's cancel answer bound (5 s) is not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  answer.get();
  proxy->set_stalled(false);
  EXPECT_EQ(execute(id, "SELECT 1 AS one")["rows"][0][0], 1);  // the connection is usable again
  ok("settings_delete", {{"key", "assistant.tool_statement_timeout_seconds"}});
}

// Whichever tool runs when the link stops answering, the turn ends soon after its cancel, and so
// does the tool's own run, while the link still answers nothing: a statement, a plan and a schema
// read each run under a query id of their own, which the cancel reaches. Each case on a connection
// of its own (of `type`, to the server `config` names), so that no schema comes from the cache.
void ToolServersTurnTest::every_tool_ends_at_the_cancel(const std::string& type, Json config,
                                                        const std::vector<StallCase>& cases) {
  const std::unique_ptr<DelayingProxy> proxy = proxy_in_front(config);
  for (const StallCase& c : cases) {
    SCOPED_TRACE(type + " " + c.tool);
    const std::string name = own_name("stalltool");
    const std::string id = connect({{"name", name}, {"type", type}, {"config", config}});
    proxy->stall_when_sent(c.stall_at);
    ScriptedCall first{{tool_call_event("c0", c.tool, c.input.dump()), done_event(StopReason::ToolUse)}};
    auto client = std::make_shared<ScriptedAiProvider>(
        std::vector<ScriptedCall>{first, {{done_event(StopReason::EndTurn)}}});
    std::future<AssistantChatResponse> answer = std::async(std::launch::async, [&] {
      return turn(client, {{"stream_id", name}, {"connection_id", id}});
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!proxy->stalled() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(proxy->stalled());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the request is on the link
    const auto cancelled = std::chrono::steady_clock::now();
    EXPECT_TRUE(services().assistant->streams().cancel(name));
    const bool ended = answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    const auto took = std::chrono::steady_clock::now() - cancelled;
    const QueryTracker& tracker = *services().query_tracker;
    const auto run_ended_by = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (tool_run_registered(tracker) && std::chrono::steady_clock::now() < run_ended_by)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(tool_run_registered(tracker));
    proxy->set_stalled(false);  // also lets a turn that did not end finish
    EXPECT_TRUE(ended);
    // The bound is one second, the reads' own deadline 30 s; the margin keeps a loaded machine
    // from failing it.
    EXPECT_LT(took, std::chrono::seconds(4));
    answer.get();
    EXPECT_EQ(client->received().size(), 1u);  // the turn ended at the cancel
  }
}

TEST_F(ToolServersTurnTest, EveryToolEndsAtTheTurnsCancelOnAStalledLink) {
  QM_REQUIRE_TEST_SERVER(pg_url_, "QM_TEST_PG_URL");
  std::optional<Json> config = pg_connection_config(pg_url_);
  ASSERT_TRUE(config);
  every_tool_ends_at_the_cancel(
      "postgresql", *config,
      {
          {"execute_statement", {{"statement", "SELECT 1 AS qm_stall_execute"}}, "qm_stall_execute"},
          {"explain_statement", {{"statement", "SELECT 1 AS qm_stall_explain"}}, "qm_stall_explain"},
          {"get_table_schema", {{"tables", {"qm_stall_t"}}}, "information_schema.views"},
          {"list_tables", Json::object(), "information_schema.views"},
          {"search_columns", {{"pattern", "qm_stall"}}, "information_schema.views"},
          {"list_databases", Json::object(), "datistemplate"},
          {"get_sample_values", {{"table", "qm_stall_sample"}, {"column", "c"}}, "qm_stall_sample"},
      });
}

TEST_F(ToolServersTurnTest, EveryMariaDbToolEndsAtTheTurnsCancelOnAStalledLink) {
  QM_REQUIRE_TEST_SERVER(my_url_, "QM_TEST_MYSQL_URL");
  QM_REQUIRE_TEST_SERVER(my_ca_, "QM_TEST_MYSQL_CA");
  const Json form = mariadb_form(own_name("stallmy"));
  ASSERT_TRUE(form.is_object());
  every_tool_ends_at_the_cancel(
      "mariadb", form["config"],
      {
          {"execute_statement", {{"statement", "SELECT 1 AS qm_stall_execute"}}, "qm_stall_execute"},
          {"explain_statement", {{"statement", "SELECT 1 AS qm_stall_explain"}}, "qm_stall_explain"},
          {"get_table_schema", {{"tables", {"qm_stall_t"}}}, "KEY_COLUMN_USAGE"},
      });
}

// A tool's read behind the user's running statement waits for the connection only until the
// core read's deadline (here one second), then is refused with CONN_001; the statement runs on.
TEST_F(ToolServersTurnTest, AToolReadNeverWaitsBehindTheUsersStatement) {
  QM_REQUIRE_TEST_SERVER(pg_url_, "QM_TEST_PG_URL");
  QM_REQUIRE_TEST_SERVER(my_url_, "QM_TEST_MYSQL_URL");
  QM_REQUIRE_TEST_SERVER(my_ca_, "QM_TEST_MYSQL_CA");
  const Json deadline = {{"serverReplyDeadlineMs", 1000}};
  std::optional<Json> pg_config = pg_connection_config(pg_url_);
  ASSERT_TRUE(pg_config);
  (*pg_config)["options"] = deadline;
  const std::string pg =
      connect({{"name", own_name("beside_pg")}, {"type", "postgresql"}, {"config", *pg_config}});
  Json my_form = mariadb_form(own_name("beside_my"));
  my_form["config"]["options"] = deadline;
  const std::string mariadb = connect(my_form);
  const struct {
    const char* engine;
    std::string connection;
    std::string user_statement;  // runs until cancelled
    const char* tool;
  } cases[] = {
      {"postgresql", pg, "SELECT pg_sleep(120)", "execute_statement"},
      {"postgresql", pg, "SELECT pg_sleep(120)", "explain_statement"},
      {"mariadb", mariadb, "SELECT SLEEP(120)", "execute_statement"},
      {"mariadb", mariadb, "SELECT SLEEP(120)", "explain_statement"},
  };
  const QueryTracker& tracker = *services().query_tracker;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.engine) + " " + c.tool);
    const std::string query_id = own_name("user");
    std::future<Answer> user = std::async(std::launch::async, [&] {
      return app_.invoke(
          "db_queries_execute",
          {{"connectionId", c.connection}, {"query", c.user_statement}, {"options", {{"queryId", query_id}}}},
          std::chrono::seconds(150));
    });
    const auto registered = [&] {
      const std::vector<QueryId> ids = active_query_ids(tracker);
      return std::find(ids.begin(), ids.end(), query_id) != ids.end();
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!registered() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(registered());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the statement holds the provider
    const std::vector<std::string> results =
        tool_results(c.connection, std::nullopt, {{c.tool, Json{{"statement", "SELECT 42 AS qm_beside"}}}});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(contains(results[0], "CONN_001")) << results[0];
    EXPECT_EQ(user.wait_for(std::chrono::seconds(0)), std::future_status::timeout);  // still running
    ok("db_queries_cancel", {{"queryId", query_id}});
    ASSERT_EQ(user.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(user.get().ok);
  }
}

TEST_F(ToolServersTurnTest, TheTurnsCancelStopsARunningToolStatement) {
  QM_REQUIRE_TEST_SERVER(pg_url_, "QM_TEST_PG_URL");
  const std::string other = own_name("canceldb");
  const std::string id = connect_pg(other);
  const std::string watcher = connect_pg(other + "_watch");
  execute(id, "CREATE DATABASE " + other);
  const QueryTracker& tracker = *services().query_tracker;
  // In the connection's own database and in another one the turn names; cancelled once the
  // statement has run a while on the server, as a user would, and at once when its run is
  // registered, before the statement has reached the server (the cancel must not be lost then).
  const struct {
    std::optional<std::string> database;
    bool at_once;
  } cases[] = {{std::nullopt, false}, {other, false},       {std::nullopt, true},
               {other, true},         {std::nullopt, true}, {other, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.database.value_or("own") + (c.at_once ? ", at once" : ", running"));
    const std::string marker = own_name("cancel");
    const std::string statement =
        "SELECT count(*) AS " + marker + " FROM generate_series(1, 30000) a, generate_series(1, 30000) b";
    ScriptedCall first{{tool_call_event("c0", "execute_statement", Json{{"statement", statement}}.dump()),
                        done_event(StopReason::ToolUse)}};
    auto client = std::make_shared<ScriptedAiProvider>(
        std::vector<ScriptedCall>{first, {{done_event(StopReason::EndTurn)}}});
    Json request = {{"stream_id", marker}, {"connection_id", id}};
    if (c.database) request["database"] = *c.database;
    std::future<AssistantChatResponse> answer =
        std::async(std::launch::async, [&] { return turn(client, request); });
    const std::string running =
        "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE '%" + marker +
        " FROM%' AND pid <> pg_backend_pid()";
    const std::string settled = running +
                                " AND now() - query_start > interval '300 milliseconds' AND datname = '" +
                                c.database.value_or("qm") + "'";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const auto ready = [&] {
      return c.at_once ? tool_run_registered(tracker) : execute(watcher, settled)["rows"][0][0] == 1;
    };
    while (!ready() && std::chrono::steady_clock::now() < deadline) {
      if (c.at_once) {
        std::this_thread::yield();
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    ASSERT_TRUE(ready());
    const auto cancelled = std::chrono::steady_clock::now();
    EXPECT_TRUE(services().assistant->streams().cancel(marker));
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // The bound is one second; the margin keeps a loaded machine from failing it.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(5));
    answer.get();
    EXPECT_EQ(client->received().size(), 1u);  // the turn ended at the cancel
    EXPECT_EQ(execute(watcher, running)["rows"][0][0], 0);
    EXPECT_FALSE(tool_run_registered(tracker));
    EXPECT_EQ(execute(id, "SELECT 1 AS one")["rows"][0][0], 1);  // the connection is free
  }
  // The turn's connections to the other database closed with it.
  expect_no_sessions_on(watcher, other);
  execute(id, "DROP DATABASE " + other);
}

}  // namespace
}  // namespace quillmere::testing
