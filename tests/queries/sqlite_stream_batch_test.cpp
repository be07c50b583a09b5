/*
 * Tests streamed selects, batches run in one transaction, and the schema cache on SQLite. A
 * streamed run answers its command with null and reports through a channel: meta, rows and done
 * when it succeeds, or an error event. A select with its own LIMIT is sent in chunks, while one
 * without takes the ordinary execute path and its default window of 500. The fixture's stream()
 * starts a run and hands back the channel's events, and types() reduces them to their order.
 * Batches and schema calls answer directly and use no channel.
 */
#include "query_app_fixture.h"

namespace quillmere::testing {
namespace {

class SqliteStreamTest : public QueryAppTest {
 protected:
  SqliteStreamTest() : id_(add_sqlite()) {
    exec("CREATE TABLE n(x INTEGER, label TEXT)");
    // The 1300 rows exceed the 1200 that the chunk tests ask for, so the LIMIT decides the count
    // and not the table's size.
    exec(
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1300) "
        "INSERT INTO n SELECT x, 'row ' || x FROM c");
  }

  Json exec(const std::string& sql) {
    return ok("db_queries_execute", {{"connectionId", id_}, {"query", sql}});
  }

  // Streams `sql` on channel `number`; answers the channel's events.
  std::vector<Json> stream(const std::string& sql, int number, Json options = {{"queryId", "s"}}) {
    const std::string reference = "__CHANNEL__:" + std::to_string(number);
    // The command succeeds with null even when the statement fails, since the failure arrives as
    // an event. Only a request refused before streaming starts fails the command itself, and such
    // cases call failure() instead.
    EXPECT_EQ(ok("db_queries_execute_stream",
                 {{"connectionId", id_}, {"query", sql}, {"options", options}, {"onEvent", reference}}),
              Json(nullptr));
    // Events are read as soon as the command returns, so the whole stream must have been sent by
    // then.
    return channel(reference);
  }

  static std::vector<std::string> types(const std::vector<Json>& events) {
    std::vector<std::string> out;
    for (const Json& event : events) out.push_back(event["type"]);
    return out;
  }

  std::string id_;
};

TEST_F(SqliteStreamTest, ALimitedSelectStreamsInChunks) {
  const std::vector<Json> events = stream("SELECT x FROM n LIMIT 1200", 1);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front()["type"], "meta");
  EXPECT_EQ(events.front()["data"]["page"], 0);
  EXPECT_EQ(events.front()["data"]["pageSize"], 0);
  EXPECT_TRUE(events.front()["data"]["estimatedCount"].is_null());
  EXPECT_TRUE(events.front()["data"]["autoLimitApplied"].is_null());
  EXPECT_EQ(events.front()["data"]["columns"][0]["name"], "x");
  std::size_t rows = 0;
  // Leaves out the first and last events, meta and done. Writing the bound as i + 1 avoids
  // subtracting from an unsigned size.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    ASSERT_EQ(events[i]["type"], "rows");
    EXPECT_LE(events[i]["data"]["rows"].size(), 500u);
    // Keys count positions over the whole stream (the result has no key columns).
    EXPECT_EQ(events[i]["data"]["rowKeys"][0], std::to_string(rows));
    // Added only after the key check, so that `rows` there is the position of the chunk's first
    // row. With full chunks of 500 the first keys would be "0", "500" and "1000".
    rows += events[i]["data"]["rows"].size();
  }
  EXPECT_EQ(rows, 1200u);
  EXPECT_EQ(events.back()["type"], "done");
  EXPECT_EQ(events.back()["data"]["totalStreamed"], 1200);
  // The queryId must be released when the stream ends.
  EXPECT_EQ(ok("db_queries_list_active", Json::object()), Json::array());
}

TEST_F(SqliteStreamTest, AnUnlimitedSelectTakesTheExecutePath) {
  const std::vector<Json> events = stream("SELECT x FROM n", 2);
  EXPECT_EQ(types(events), (std::vector<std::string>{"meta", "rows", "done"}));
  // The window is reported in meta here, whereas the select with its own LIMIT carries null in
  // that place.
  EXPECT_EQ(events[0]["data"]["autoLimitApplied"], 500);
  EXPECT_EQ(events[1]["data"]["rows"].size(), 500u);
  EXPECT_EQ(events[2]["data"]["totalStreamed"], 500);
}

TEST_F(SqliteStreamTest, RefusalsAndErrors) {
  const Json missing = failure("db_queries_execute_stream", {{"connectionId", id_},
                                                             {"query", "SELECT 1 LIMIT 1"},
                                                             {"options", nullptr},
                                                             {"onEvent", "__CHANNEL__:3"}});
  EXPECT_EQ(missing["code"], "VALID_001");
  EXPECT_EQ(missing["message"], "streaming execute requires options.queryId");
  // The missing queryId fails the command itself, so the channel stays silent.
  EXPECT_TRUE(channel("__CHANNEL__:3").empty());
  // A channel reference in the wrong form is an argument error and comes back as a plain string.
  EXPECT_TRUE(failure("db_queries_execute_stream", {{"connectionId", id_},
                                                    {"query", "SELECT 1"},
                                                    {"options", {{"queryId", "s"}}},
                                                    {"onEvent", "channel 4"}})
                  .is_string());

  // A write gets as far as the channel: the command answers null and the refusal is the only
  // event, without a meta before it.
  const std::vector<Json> update = stream("UPDATE n SET x = 0", 5);
  ASSERT_EQ(types(update), std::vector<std::string>{"error"});
  EXPECT_EQ(update[0]["data"]["code"], "RES_003");
  EXPECT_EQ(update[0]["data"]["message"],
            "[RES_003] Open-table streaming is only allowed for read-only statements");
  // Stored x values start at 1, so any row with 0 would mean that the UPDATE ran.
  EXPECT_EQ(exec("SELECT COUNT(*) FROM n WHERE x = 0")["rows"][0][0], 0);

  // An unknown column also yields a lone error event, and the id is not left among the active
  // ones.
  const std::vector<Json> bad = stream("SELECT nope FROM n LIMIT 5", 6);
  ASSERT_EQ(types(bad), std::vector<std::string>{"error"});
  EXPECT_EQ(ok("db_queries_list_active", Json::object()), Json::array());
}

TEST_F(SqliteStreamTest, AChannelThatStopsTakingEventsEndsTheStream) {
  int sent = 0;
  // The sink accepts the first event and refuses each one after it, like a receiver that goes away
  // once meta has arrived.
  app_.app().set_channel_sink([&](std::string_view, const host::Message&) { return ++sent == 1; });
  EXPECT_EQ(ok("db_queries_execute_stream", {{"connectionId", id_},
                                             {"query", "SELECT x FROM n LIMIT 1200"},
                                             {"options", {{"queryId", "s"}}},
                                             {"onEvent", "__CHANNEL__:8"}}),
            Json(nullptr));
  EXPECT_GE(sent, 2);  // meta, the refused first rows, then the error event is still tried
  EXPECT_EQ(ok("db_queries_list_active", Json::object()), Json::array());
  const std::vector<Json> log = events("execution-log");
  ASSERT_FALSE(log.empty());
  // The command still answers null, so the log entry is where the broken stream shows as an error.
  EXPECT_EQ(log.back()["isError"], true);
  EXPECT_EQ(log.back()["errorMessage"], "[SYS_009] stream channel send: the channel is closed");
}

TEST_F(SqliteStreamTest, StreamedColumnsCarryTheTablesKeys) {
  exec("CREATE TABLE k(id INTEGER PRIMARY KEY, v TEXT)");
  exec("INSERT INTO k VALUES (4, 'a'), (6, 'b')");
  // The tableContext names the table whose key columns apply to the result.
  const std::vector<Json> events =
      stream("SELECT id, v FROM k ORDER BY id LIMIT 10", 10,
             {{"queryId", "k"}, {"tableContext", {{"database", "main"}, {"table", "k"}}}});
  ASSERT_EQ(types(events), (std::vector<std::string>{"meta", "rows", "done"}));
  EXPECT_EQ(events[0]["data"]["columns"][0]["primaryKey"], true);
  // Keys are the id values as text, not the positions "0" and "1" that a result without key
  // columns gets.
  EXPECT_EQ(events[1]["data"]["rowKeys"], Json::array({"4", "6"}));
}

// Streamed keys are the key column's texts: the characters JSON escapes reach the front end as
// they are.
TEST_F(SqliteStreamTest, KeysNeedingEscapesReachTheFrontEndAsTheyAre) {
  exec("CREATE TABLE e(id TEXT PRIMARY KEY, v INTEGER)");
  // Covers a quote, a backslash, a newline, a tab, a control character, a letter beyond ASCII and
  // an empty text. The v column fixes the order in which the keys are compared.
  exec(
      "INSERT INTO e VALUES ('a\"q', 1), ('back\\slash', 2), ('line' || char(10) || 'tab' || char(9), 3), "
      "(char(1) || 'caf' || char(233), 4), ('', 5)");
  const std::vector<Json> events =
      stream("SELECT id, v FROM e ORDER BY v LIMIT 10", 11,
             {{"queryId", "e"}, {"tableContext", {{"database", "main"}, {"table", "e"}}}});
  ASSERT_EQ(types(events), (std::vector<std::string>{"meta", "rows", "done"}));
  EXPECT_EQ(events[1]["data"]["rowKeys"],
            Json::array({"a\"q", "back\\slash", "line\ntab\t", "\u0001caf\u00e9", ""}));
}

TEST_F(SqliteStreamTest, TheSettingTurnsStreamingOff) {
  exec("SELECT 1");
  {
    // Writes the setting straight to storage and sends no notice of the change; the next stream
    // must honour it all the same.
    auto db = storage_->lock();
    db.prepare(
          "INSERT INTO user_settings (key, value, updated_at) VALUES ('open_table.streaming_enabled', "
          "'false', "
          "'2026-01-01 00:00:00')")
        .run();
  }
  // All 1200 rows arrive in one rows event. With streaming on, chunks of at most 500 would need
  // three or more.
  EXPECT_EQ(types(stream("SELECT x FROM n LIMIT 1200", 7)),
            (std::vector<std::string>{"meta", "rows", "done"}));
}

TEST_F(SqliteStreamTest, BatchRunsInOneTransaction) {
  const Json empty =
      ok("db_queries_execute_in_transaction", {{"connectionId", id_}, {"queries", Json::array()}});
  // A batch without statements counts as a success with no results.
  EXPECT_EQ(empty.dump(), R"({"success":true,"results":[],"error":null})");

  const Json done = ok("db_queries_execute_in_transaction",
                       {{"connectionId", id_},
                        {"queries", {"INSERT INTO n VALUES (-1, 'a')", "SELECT x FROM n WHERE x < 0"}}});
  EXPECT_EQ(done["success"], true);
  ASSERT_EQ(done["results"].size(), 2u);
  // The select sees the row inserted just before it in the same batch.
  EXPECT_EQ(done["results"][1]["rows"][0][0], -1);
  EXPECT_TRUE(done["error"].is_null());

  // The first failure rolls back what ran before it, and nothing after it runs.
  const Json failed = ok("db_queries_execute_in_transaction",
                         {{"connectionId", id_},
                          {"queries",
                           {"INSERT INTO n VALUES (-2, 'b')", "INSERT INTO missing VALUES (1)",
                            "INSERT INTO n VALUES (-3, 'c')"}}});
  // A failing statement is reported inside a successful answer. The results keep the entry of the
  // one statement that ran before it, although its effect is undone.
  EXPECT_EQ(failed["success"], false);
  EXPECT_EQ(failed["results"].size(), 1u);
  EXPECT_NE(failed["error"].get<std::string>().find("missing"), std::string::npos);
  // The one negative row is -1 from the earlier batch: -2 was rolled back and -3 never ran.
  EXPECT_EQ(exec("SELECT COUNT(*) FROM n WHERE x < 0")["rows"][0][0], 1);

  // Letter case and leading spaces don't hide transaction control. The insert of -4 ahead of it
  // must not stay either, so the count below is still 1.
  for (const char* own : {"BEGIN", "commit", "  ROLLBACK"}) {
    const Json refused =
        failure("db_queries_execute_in_transaction",
                {{"connectionId", id_}, {"queries", {"INSERT INTO n VALUES (-4, 'd')", own}}});
    EXPECT_EQ(refused["code"], "VALID_001") << own;
  }
  EXPECT_EQ(exec("SELECT COUNT(*) FROM n WHERE x < 0")["rows"][0][0], 1);
  // A number in place of a statement's text is an argument error, hence a plain string and no
  // code.
  EXPECT_TRUE(
      failure("db_queries_execute_in_transaction", {{"connectionId", id_}, {"queries", {1}}}).is_string());
}

TEST_F(SqliteStreamTest, SchemaCacheServesCopiesUntilRefreshed) {
  const Json first = ok("schemas_get", {{"connectionId", id_}, {"database", "main"}});
  EXPECT_EQ(first["connectionId"], id_);
  ASSERT_EQ(first["tables"].size(), 1u);
  exec("CREATE TABLE later(a INTEGER)");
  // Creating a table through execute leaves the cache alone, so the answer still lists one table.
  EXPECT_EQ(ok("schemas_get", {{"connectionId", id_}, {"database", "main"}}), first);
  // The test clock moves by hand, which lets it stand one second short of the limit and then
  // exactly on it.
  clock_->advance(std::chrono::seconds(299));
  EXPECT_EQ(ok("schemas_get", {{"connectionId", id_}, {"database", "main"}}), first);
  clock_->advance(std::chrono::seconds(1));  // 300 s old: stale
  EXPECT_EQ(ok("schemas_get", {{"connectionId", id_}, {"database", "main"}})["tables"].size(), 2u);

  exec("CREATE TABLE third(a INTEGER)");
  // A refresh reads the database whatever the age of the entry and stores the result, as the count
  // of 3 after the fourth table shows.
  EXPECT_EQ(ok("schemas_refresh", {{"connectionId", id_}, {"database", "main"}})["tables"].size(), 3u);
  exec("CREATE TABLE fourth(a INTEGER)");
  // Clearing another connection's entries must not touch this one.
  EXPECT_EQ(ok("schemas_clear_cache", {{"connectionId", "other"}}), Json(nullptr));
  EXPECT_EQ(ok("schemas_get", {{"connectionId", id_}, {"database", "main"}})["tables"].size(), 3u);
  // With a null database the call still drops the entry for main, so the next read finds all four
  // tables.
  EXPECT_EQ(ok("schemas_clear_cache", {{"connectionId", id_}, {"database", nullptr}}), Json(nullptr));
  EXPECT_EQ(ok("schemas_get", {{"connectionId", id_}, {"database", "main"}})["tables"].size(), 4u);

  const Json missing = failure("schemas_get", {{"connectionId", "nope"}, {"database", "main"}});
  EXPECT_EQ(missing["code"], "CONN_002");
  EXPECT_EQ(missing["message"], "Failed to get connection: [CONN_002] Connection not found");
}

}  // namespace
}  // namespace quillmere::testing
