#include <unistd.h>

#include <future>
#include <set>
#include <thread>

#include "query_app_fixture.h"
#include "support/test_servers.h"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

// Batches, transactions, cancels and read-only sessions against the local server, each test in a
// schema of its own.
class PgExecutionIntegrityTest : public QueryAppTest {
 protected:
  void SetUp() override {
    QM_REQUIRE_TEST_SERVER(url_, "QM_TEST_PG_URL");
    static int counter = 0;
    schema_ = "qm_integrity_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    admin_ = add_postgres(url_ + "?sslmode=require");
    run(admin_, "CREATE SCHEMA " + schema_);
    id_ = add_postgres(scoped_url());
    run(id_, "CREATE TABLE k (v int PRIMARY KEY)");
  }
  void TearDown() override {
    if (!admin_.empty()) run(admin_, "DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
  }

  std::string scoped_url() const { return url_ + "?sslmode=require&options=-csearch_path%3D" + schema_; }

  Json run(const std::string& id, const std::string& sql, Json options = nullptr) {
    return ok("db_queries_execute", {{"connectionId", id}, {"query", sql}, {"options", options}});
  }
  Answer invoke_execute(const std::string& sql, Json options = nullptr) {
    return app_.invoke("db_queries_execute", {{"connectionId", id_}, {"query", sql}, {"options", options}});
  }
  Json count(const std::string& where = "true") {
    return run(admin_, "SELECT COUNT(*) FROM " + schema_ + ".k WHERE " + where)["rows"][0][0];
  }
  // Waits until the query id shows in the tracker; bounded.
  void await_active(const std::string& query_id) {
    for (int i = 0; i < 1000; ++i) {
      for (const Json& active : ok("db_queries_list_active", Json::object()))
        if (active == query_id) return;
      std::this_thread::sleep_for(2ms);
    }
    FAIL() << query_id << " never became active";
  }

  std::string url_, schema_, admin_, id_;
};

// Every round, a batch that sleeps between its writes races a single write on the same
// connection. The single write must commit on its own, whatever the batch does, and never run in
// the batch's transaction or on its server process.
TEST_F(PgExecutionIntegrityTest, BatchRacingSingleWritesKeepsItsTransactionToItself) {
  run(id_, "CREATE TABLE log (src text, tx bigint, pid int)");
  std::set<std::int64_t> batch_transactions;
  std::set<std::int64_t> batch_processes;
  for (int round = 0; round < 20; ++round) {
    std::vector<std::string> queries = {
        "SELECT txid_current() AS tx, pg_backend_pid() AS pid",
        "INSERT INTO log VALUES ('batch', txid_current(), pg_backend_pid())",
        "SELECT pg_sleep(0.05)",
        "INSERT INTO log VALUES ('batch', txid_current(), pg_backend_pid())",
    };
    // Odd rounds fail at the end and roll back.
    if (round % 2 == 1) queries.push_back("SELECT 1/0");
    auto batch = std::async(std::launch::async, [&] {
      return app_.invoke("db_queries_execute_in_transaction", {{"connectionId", id_}, {"queries", queries}});
    });
    std::this_thread::sleep_for(15ms);
    const Answer single = invoke_execute("INSERT INTO log VALUES ('single " + std::to_string(round) +
                                         "', txid_current(), pg_backend_pid())");
    EXPECT_TRUE(single.ok) << single.value.dump();
    const Answer finished = batch.get();
    ASSERT_TRUE(finished.ok) << finished.value.dump();
    EXPECT_EQ(finished.value["success"], round % 2 == 0) << finished.value.dump();
    const Json& first = finished.value["results"][0]["rows"][0];
    batch_transactions.insert(first[0].get<std::int64_t>());
    batch_processes.insert(first[1].get<std::int64_t>());
  }
  const Json singles = run(id_, "SELECT tx, pid FROM log WHERE src LIKE 'single%'", {{"limit", 100}})["rows"];
  ASSERT_EQ(singles.size(), 20u);  // no single write was lost with a rolled-back batch
  for (const Json& row : singles) {
    EXPECT_EQ(batch_transactions.count(row[0].get<std::int64_t>()), 0u) << row.dump();
    EXPECT_EQ(batch_processes.count(row[1].get<std::int64_t>()), 0u) << row.dump();
  }
  EXPECT_EQ(run(id_, "SELECT COUNT(*) FROM log WHERE src = 'batch'")["rows"][0][0], 20);
}

TEST_F(PgExecutionIntegrityTest, TransactionControlAnywhereInABatchRefusesItBeforeAnythingRuns) {
  const std::vector<std::string> hidden = {
      "/* x */ COMMIT", "-- note\ncommit", "SELECT 1; COMMIT",  "end",
      "ABORT",          "SAVEPOINT a",     "start transaction", "select 'x';rollback"};
  for (const std::string& control : hidden) {
    const Json refused =
        failure("db_queries_execute_in_transaction",
                {{"connectionId", id_},
                 {"queries", {"INSERT INTO k VALUES (20)", control, "INSERT INTO k VALUES (21)"}}});
    EXPECT_EQ(refused["code"], "VALID_001") << control;
    EXPECT_EQ(count(), 0) << control;
  }
  // Words in strings and bodies are no transaction control.
  const Json done = ok("db_queries_execute_in_transaction",
                       {{"connectionId", id_},
                        {"queries",
                         {"INSERT INTO k SELECT length('COMMIT')",
                          "CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 7; END",
                          "DO $$ BEGIN INSERT INTO k VALUES (f()); END $$"}}});
  EXPECT_EQ(done["success"], true) << done.dump();
  EXPECT_EQ(count(), 2);

  const Json structure = failure(
      "structures_apply_changes",
      {{"connectionId", id_},
       {"databaseName", schema_},
       {"table", "k"},
       {"statements", {"ALTER TABLE k ADD COLUMN a int", "COMMIT", "ALTER TABLE k ADD COLUMN b int"}}});
  EXPECT_EQ(structure["code"], "VALID_001");
  EXPECT_EQ(run(id_, "SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = '" + schema_ +
                         "' AND table_name = 'k'")["rows"][0][0],
            1);
}

// A statement cancelled while it waited behind another never starts; whatever the timing, the
// answer and the table agree.
TEST_F(PgExecutionIntegrityTest, CancelAnswersWhatTheServerDid) {
  auto blocker = std::async(std::launch::async, [&] { return invoke_execute("SELECT pg_sleep(0.5)"); });
  std::this_thread::sleep_for(50ms);
  auto waiting = std::async(std::launch::async, [&] {
    return invoke_execute("INSERT INTO k VALUES (1)", {{"queryId", "waiting"}});
  });
  await_active("waiting");
  ok("db_queries_cancel", {{"queryId", "waiting"}});
  const Answer cancelled = waiting.get();
  EXPECT_TRUE(blocker.get().ok);
  EXPECT_FALSE(cancelled.ok);
  EXPECT_EQ(cancelled.value["code"], "QUERY_002");
  EXPECT_EQ(count("v = 1"), 0);

  for (int round = 0; round < 20; ++round) {
    const std::string query_id = "near-end-" + std::to_string(round);
    const int value = 100 + round;
    auto insert = std::async(std::launch::async, [&] {
      return invoke_execute("INSERT INTO k SELECT " + std::to_string(value) + " FROM pg_sleep(0.01)",
                            {{"queryId", query_id}});
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(round));
    app_.invoke("db_queries_cancel", {{"queryId", query_id}});
    const Answer answer = insert.get();
    if (!answer.ok) {
      EXPECT_EQ(answer.value["code"], "QUERY_002") << answer.value.dump();
    }
    EXPECT_EQ(count("v = " + std::to_string(value)), answer.ok ? 1 : 0) << answer.value.dump();
  }
}

TEST_F(PgExecutionIntegrityTest, CancelledFallbackStreamEndsWithOneErrorOnly) {
  const std::string reference = "__CHANNEL__:41";
  auto streaming = std::async(std::launch::async, [&] {
    return app_.invoke("db_queries_execute_stream", {{"connectionId", id_},
                                                     {"query", "SELECT pg_sleep(8)"},
                                                     {"options", {{"queryId", "fallback"}}},
                                                     {"onEvent", reference}});
  });
  await_active("fallback");
  std::this_thread::sleep_for(300ms);
  ok("db_queries_cancel", {{"queryId", "fallback"}});
  ASSERT_EQ(streaming.wait_for(20s), std::future_status::ready);  // a hang guard, not a timing claim
  EXPECT_TRUE(streaming.get().value.is_null());
  const std::vector<Json> events = channel(reference);
  ASSERT_EQ(events.size(), 1u) << Json(events).dump();
  EXPECT_EQ(events[0]["type"], "error");
  EXPECT_EQ(events[0]["data"]["code"], "QUERY_002");

  // A stream that completed sends "done" and nothing after it.
  const std::string finished = "__CHANNEL__:42";
  ok("db_queries_execute_stream", {{"connectionId", id_},
                                   {"query", "SELECT 1 AS one"},
                                   {"options", {{"queryId", "quick"}}},
                                   {"onEvent", finished}});
  app_.invoke("db_queries_cancel", {{"queryId", "quick"}});
  const std::vector<Json> quick = channel(finished);
  ASSERT_FALSE(quick.empty());
  EXPECT_EQ(quick.back()["type"], "done");
}

TEST_F(PgExecutionIntegrityTest, TypedTransactionControlDrivesTheConnectionsTransaction) {
  run(id_, "BEGIN");
  const Json first = run(id_, "SELECT txid_current(), pg_backend_pid()")["rows"][0];
  run(id_, "INSERT INTO k VALUES (5)");
  EXPECT_EQ(run(id_, "SELECT txid_current(), pg_backend_pid()")["rows"][0], first);
  EXPECT_EQ(count("v = 5"), 0);  // not committed yet
  EXPECT_EQ(failure("db_queries_execute_in_transaction",
                    {{"connectionId", id_}, {"queries", {"INSERT INTO k VALUES (6)"}}})["code"],
            "TX_001");
  run(id_, "ROLLBACK");
  EXPECT_EQ(run(id_, "SELECT COUNT(*) FROM k")["rows"][0][0], 0);

  run(id_, "begin work;");
  run(id_, "INSERT INTO k VALUES (7)");
  run(id_, "-- done\nEND");
  EXPECT_EQ(count("v = 7"), 1);

  const std::vector<std::pair<std::string, std::string>> refused = {
      {"COMMIT", "TX_005"},
      {"ROLLBACK", "TX_005"},
      {"BEGIN; INSERT INTO k VALUES (8); COMMIT", "VALID_001"},
      {"BEGIN ISOLATION LEVEL SERIALIZABLE", "VALID_001"},
      {"COMMIT AND CHAIN", "VALID_001"},
  };
  for (const auto& [sql, code] : refused) {
    EXPECT_EQ(failure("db_queries_execute", {{"connectionId", id_}, {"query", sql}})["code"], code) << sql;
  }
  EXPECT_EQ(count(), 1);
}

// Writes that the classifier reads as queries are refused by the server itself; the functions
// that act (the large-object ones, set_config, nextval, ...), some of which the server lets run in
// a read-only transaction, count as writes however their names are spelled.
TEST_F(PgExecutionIntegrityTest, ReadOnlyConnectionIsReadOnlyOnTheServer) {
  run(id_, "CREATE SEQUENCE s");
  run(id_, "INSERT INTO k VALUES (1)");
  run(id_, "CREATE FUNCTION wipe() RETURNS int LANGUAGE sql AS 'DELETE FROM k RETURNING 1'");
  const Json objects_before = run(id_, "SELECT COUNT(*) FROM pg_largeobject_metadata")["rows"][0][0];
  const std::string read_only = add_postgres(scoped_url(), true);
  for (const std::string sql : {"SELECT wipe()"}) {
    for (const char* command : {"db_queries_execute", "db_queries_explain_analyze"}) {
      const Json refused = failure(command, {{"connectionId", read_only}, {"query", sql}});
      EXPECT_NE(refused["message"].get<std::string>().find("read-only transaction"), std::string::npos)
          << command << " " << sql << ": " << refused.dump();
    }
  }
  for (const std::string sql :
       {"SELECT lo_create(0)", "select pg_catalog.LO_FROM_BYTEA(0, 'x')", "SELECT \"lo_create\"(0)",
        "SELECT \"pg_catalog\".\"lo_from_bytea\"(0, 'x')",
        "SELECT set_config('default_transaction_read_only', 'off', false)", "SELECT nextval('s')"}) {
    EXPECT_EQ(failure("db_queries_execute", {{"connectionId", read_only}, {"query", sql}})["code"],
              "QUERY_010");
    EXPECT_EQ(failure("db_queries_explain_analyze", {{"connectionId", read_only}, {"query", sql}})["code"],
              "RES_003");
  }
  EXPECT_EQ(run(id_, "SELECT is_called FROM s")["rows"][0][0], false);
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(run(id_, "SELECT COUNT(*) FROM pg_largeobject_metadata")["rows"][0][0], objects_before);
  EXPECT_EQ(run(read_only, "SELECT COUNT(*) FROM k")["rows"][0][0], 1);
}

TEST_F(PgExecutionIntegrityTest, RowCommandsRefuseColumnsTheTableLacks) {
  run(id_, "INSERT INTO k SELECT g FROM generate_series(1, 5) g");
  const Json base = {{"connectionId", id_}, {"databaseName", schema_}, {"table", "k"}};
  const std::vector<std::pair<std::string, Json>> cases = {
      {"rows_delete", {{"primaryKey", {{"V", 1}}}}},
      {"rows_update", {{"primaryKey", {{"v", 1}}}, {"data", {{"w", 2}}}}},
      {"rows_insert", {{"data", {{"v", 9}, {"nope", 1}}}}},
      {"rows_list", {{"filters", Json::parse(R"([["vv", "=", 1]])")}}},
      {"rows_list", {{"sorts", Json::parse(R"([["vv", "asc"]])")}}},
  };
  for (const auto& [command, extra] : cases) {
    Json args = base;
    args.update(extra);
    const Json refused = failure(command, args);
    EXPECT_EQ(refused["code"], "VALID_001") << command << " " << refused.dump();
    EXPECT_NE(refused["message"].get<std::string>().find("does not exist in table 'k'"), std::string::npos)
        << refused.dump();
  }
  EXPECT_EQ(count(), 5);
}

TEST_F(PgExecutionIntegrityTest, EmptyStatementsAndUnanalysedTablesAnswerWhatTheServerKnows) {
  for (const std::string sql : {"", ";", "-- nothing", "/* nothing */ ;"}) {
    const Json answer = failure("db_queries_execute", {{"connectionId", id_}, {"query", sql}});
    EXPECT_NE(answer["message"].get<std::string>().find("empty query"), std::string::npos) << answer.dump();
  }
  EXPECT_EQ(run(id_, "SELECT 1 AS alive")["rows"][0][0], 1);
  // Never analysed: PostgreSQL has no estimate, which is not an estimate of no rows.
  const std::string read = "SELECT * FROM " + schema_ + ".k";
  EXPECT_FALSE(run(id_, read).contains("estimatedCount"));
  run(id_, "INSERT INTO k SELECT g FROM generate_series(1, 50) g");
  run(id_, "ANALYZE k");
  EXPECT_EQ(run(id_, read)["estimatedCount"], 50);
}

// An estimate shown once is kept for the next reads of the table, but never past a change the
// connection makes.
TEST_F(PgExecutionIntegrityTest, AKeptEstimateGoesWithEveryChangeTheConnectionMakes) {
  const std::string read = "SELECT * FROM " + schema_ + ".k";
  run(id_, "INSERT INTO k SELECT g FROM generate_series(1, 50) g");
  run(id_, "ANALYZE k");
  EXPECT_EQ(run(id_, read)["estimatedCount"], 50);
  run(id_, "INSERT INTO k SELECT g FROM generate_series(51, 60) g");
  run(id_, "ANALYZE k");
  EXPECT_EQ(run(id_, read)["estimatedCount"], 60);
}

// A DDL statement that fails outside a transaction changed nothing: pages of the table read
// meanwhile keep its key flags. Three writers keep failing while the pages are read.
TEST_F(PgExecutionIntegrityTest, FailingDdlLeavesTheKeyFlagsOfPagesReadMeanwhile) {
  run(id_, "INSERT INTO k SELECT g FROM generate_series(1, 5) g");
  const Json list = {{"connectionId", id_}, {"databaseName", "qm"}, {"table", schema_ + ".k"}};
  std::atomic<bool> done{false};
  std::vector<std::future<int>> failing;
  for (const std::string sql :
       {"ALTER TABLE k ADD COLUMN v int", "CREATE TABLE k (v int)", "DROP TABLE nosuch"}) {
    failing.push_back(std::async(std::launch::async, [&, sql] {
      int failed = 0;
      for (int n = 0; n < 5000 && !done; ++n) failed += invoke_execute(sql).ok ? 0 : 1;
      return failed;
    }));
  }
  int keyless = 0;
  for (int round = 0; round < 200; ++round) {
    const Json columns = ok("rows_list", list)["columns"];
    if (columns.size() != 1 || columns[0].value("primaryKey", false) != true) ++keyless;
  }
  done = true;
  for (auto& writer : failing) EXPECT_GT(writer.get(), 0);
  EXPECT_EQ(keyless, 0);
  // A change that went through is still seen at once.
  run(id_, "ALTER TABLE k DROP CONSTRAINT k_pkey");
  EXPECT_EQ(ok("rows_list", list)["columns"][0].value("primaryKey", true), false);
}

// A measured plan runs the statement; what a function it calls writes is rolled back, outside a
// transaction and inside one (to a savepoint, so the transaction's own rows stay).
TEST_F(PgExecutionIntegrityTest, ExplainAnalyzeLeavesNoRowsBehind) {
  run(id_, "CREATE FUNCTION put(x int) RETURNS int LANGUAGE sql AS 'INSERT INTO k VALUES (x) RETURNING x'");
  const Json plan = ok("db_queries_explain_analyze", {{"connectionId", id_}, {"query", "SELECT put(1)"}});
  EXPECT_NE(plan.dump().find("Actual"), std::string::npos) << plan.dump().substr(0, 400);
  EXPECT_EQ(count(), 0);

  run(id_, "BEGIN");
  run(id_, "INSERT INTO k VALUES (2)");
  ok("db_queries_explain_analyze", {{"connectionId", id_}, {"query", "SELECT put(3)"}});
  // A failing one leaves the transaction usable.
  failure("db_queries_explain_analyze", {{"connectionId", id_}, {"query", "SELECT put(2)"}});
  EXPECT_EQ(run(id_, "SELECT array_agg(v ORDER BY v) FROM k")["rows"][0][0], Json::parse("[2]"));
  run(id_, "COMMIT");
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(count("v = 3"), 0);
}

// INSERT ... RETURNING and a WITH whose expression writes are writes that answer rows.
TEST_F(PgExecutionIntegrityTest, WritesAnsweringRowsAreWrites) {
  const std::string read_only = add_postgres(scoped_url(), true);
  const std::vector<std::pair<std::string, Json>> cases = {
      {"INSERT INTO k VALUES (1) RETURNING v", Json::parse("[[1]]")},
      {"WITH i AS (INSERT INTO k VALUES (2) RETURNING v) SELECT v * 10 FROM i", Json::parse("[[20]]")},
      {"UPDATE k SET v = v + 100 WHERE v = 1 RETURNING v", Json::parse("[[101]]")},
      {"WITH d AS (SELECT 2 AS v) DELETE FROM k USING d WHERE k.v = d.v RETURNING k.v", Json::parse("[[2]]")},
  };
  for (const auto& [sql, rows] : cases) {
    const Json refused = failure("db_queries_execute", {{"connectionId", read_only}, {"query", sql}});
    EXPECT_EQ(refused["code"], "QUERY_010") << sql;
    EXPECT_NE(refused["message"].get<std::string>().find("Write queries are not allowed"), std::string::npos)
        << refused.dump();
    const Json result = run(id_, sql);
    EXPECT_EQ(result["rows"], rows) << sql << ": " << result.dump();
    EXPECT_EQ(result["kind"], "write") << sql;
  }
  EXPECT_EQ(count(), 1);
}

// The page window's parameters come after the user's; a placeholder past the user's parameters
// is the server's error, never the window's limit.
TEST_F(PgExecutionIntegrityTest, PlaceholdersPastTheParametersAreRefused) {
  const Json one = {{"params", {{{"name", "a"}, {"value", 1}}}}};
  const Json fine = run(id_, "select $1::int AS a, 7 AS b", one);
  EXPECT_EQ(fine["rows"], Json::parse("[[1, 7]]"));
  for (const std::string sql : {"select $1::int, $2::int", "select $1::int WHERE $3::int IS NULL"}) {
    const Answer answer = invoke_execute(sql, one);
    ASSERT_FALSE(answer.ok) << sql << ": " << answer.value.dump();
    EXPECT_NE(answer.value["message"].get<std::string>().find("bind message supplies 1 parameters"),
              std::string::npos)
        << answer.value.dump();
  }
  // Dollar signs in strings, quoted names and dollar quotes are no placeholders.
  const Json quoted = run(id_, "select $1::int AS \"$2\", '$3' AS s, $q$ $4 $q$ AS d", one);
  EXPECT_EQ(quoted["rows"], Json::parse(R"([[1, "$3", " $4 "]])"));
}

// A NUL inside a text parameter would be cut there on its way to the server: it is refused.
TEST_F(PgExecutionIntegrityTest, NulInsideATextParameterIsRefused) {
  run(id_, "CREATE TABLE notes (id int PRIMARY KEY, body text)");
  const std::string kept("keep\0lost", 9);
  const Answer by_execute =
      invoke_execute("INSERT INTO notes VALUES (1, $1)", {{"params", {{{"name", "body"}, {"value", kept}}}}});
  ASSERT_FALSE(by_execute.ok);
  EXPECT_EQ(by_execute.value["code"], "VALID_001") << by_execute.value.dump();
  const Json base = {{"connectionId", id_}, {"databaseName", schema_}, {"table", "notes"}};
  Json insert = base;
  insert["data"] = {{"id", 1}, {"body", kept}};
  EXPECT_EQ(failure("rows_insert", insert)["code"], "VALID_001");
  EXPECT_EQ(run(id_, "SELECT COUNT(*) FROM notes")["rows"][0][0], 0);
}

// A key value of null matches the rows whose column is NULL.
TEST_F(PgExecutionIntegrityTest, NullKeyValuesMatchNullColumns) {
  run(id_, "CREATE TABLE pairs (a int, b int, c text)");
  run(id_, "INSERT INTO pairs VALUES (1, NULL, 'x'), (1, 2, 'y'), (NULL, NULL, 'z')");
  const Json base = {{"connectionId", id_}, {"databaseName", "qm"}, {"table", schema_ + ".pairs"}};
  Json update = base;
  update["primaryKey"] = {{"a", 1}, {"b", nullptr}};
  update["data"] = {{"c", "x2"}};
  EXPECT_EQ(ok("rows_update", update), 1);
  Json remove = base;
  remove["primaryKey"] = {{"a", nullptr}, {"b", nullptr}};
  EXPECT_EQ(ok("rows_delete", remove), 1);
  EXPECT_EQ(run(id_, "SELECT string_agg(c, ',' ORDER BY c) FROM pairs")["rows"][0][0], "x2,y");
}

// The row commands belong to no editor session: while a session holds the connection with an
// open transaction they are refused, never reading its uncommitted rows or writing inside it.
TEST_F(PgExecutionIntegrityTest, RowCommandsNeverJoinASessionsTransaction) {
  ok("sessions_create", {{"sessionId", "A"}});
  ok("sessions_set_connection", {{"sessionId", "A"}, {"connectionId", id_}});
  const auto in_session = [&](const std::string& sql) {
    const Answer answer = app_.invoke("sessions_execute_query", {{"sessionId", "A"}, {"query", sql}});
    EXPECT_TRUE(answer.ok) << sql << ": " << answer.value.dump();
  };
  in_session("BEGIN");
  in_session("INSERT INTO k VALUES (1)");
  const Json base = {{"connectionId", id_}, {"databaseName", "qm"}, {"table", schema_ + ".k"}};
  Json insert = base;
  insert["data"] = {{"v", 2}};
  Json update = base;
  update["primaryKey"] = {{"v", 1}};
  update["data"] = {{"v", 3}};
  Json remove = base;
  remove["primaryKey"] = {{"v", 1}};
  const Json cell = {{"connectionId", id_}, {"table", schema_ + ".k"}, {"rowId", 1},
                     {"column", "v"},       {"newValue", 4},           {"databaseType", "postgresql"}};
  const std::vector<std::pair<std::string, Json>> cases = {{"rows_list", base},
                                                           {"rows_insert", insert},
                                                           {"rows_update", update},
                                                           {"rows_delete", remove},
                                                           {"rows_update_cell", cell}};
  for (const auto& [command, args] : cases) {
    const Json refused = failure(command, args);
    EXPECT_TRUE(refused.is_object() && refused["code"] == "TX_001") << command << ": " << refused.dump();
  }
  in_session("ROLLBACK");
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(ok("rows_insert", insert)["rowsAffected"], 1);
  EXPECT_EQ(count(), 1);
}

}  // namespace
}  // namespace quillmere::testing
