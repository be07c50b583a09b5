/*
 * Builds the list of engines the conformance behaviours run against, one builder function per
 * engine. A builder fills in the statements at once but leaves form and address as lambdas, which
 * read a server variable or start a peer only when called. PostgreSQL, ClickHouse, MariaDB and
 * Redis are found through those variables, SQLite in a scratch file, MongoDB and SQL Server at
 * static peers that live until the process ends. The SQL Server peer keeps no tables, so that row
 * answers from the peer's transcript. The {m} and {t} in the texts are left for the caller to fill
 * in.
 */
#include "engine_rows.h"

#include <nlohmann/json.hpp>
#include <regex>

#include "mongodb/mongo_peer.h"
#include "peer/peer.h"
#include "support/pg_connection_config.h"
#include "support/tds_peer_connection_config.h"
#include "support/test_servers.h"

namespace quillmere::testing {
namespace {

// Stands for the test's own marker in the long statement and the session count, so that a count
// sees no other test's statements (nor another suite's).
std::string marker() { return "{m}"; }

// None when the variable is unset or its URL does not fit the pattern. Where the URL has a user
// part, the pattern skips it up to the @, takes the host up to the next colon and then the digits;
// a path or query after them is ignored.
std::optional<std::pair<std::string, int>> url_address(const char* variable) {
  const auto url = test_server_variable(variable);
  if (!url) return std::nullopt;
  static const std::regex form(R"(^[a-z]+://[^@/]*@?([^:/@]+):(\d+).*)");
  std::smatch parts;
  if (!std::regex_match(*url, parts, form)) return std::nullopt;
  return std::pair{parts[1].str(), std::stoi(parts[2].str())};
}

EngineRow postgres_row() {
  EngineRow row;
  row.name = "postgresql";
  // An unset variable and a URL that gives no config both end as none, so the caller has one case
  // for an engine it cannot reach.
  row.form = [](const EngineRow::Place& place) -> std::optional<Json> {
    const auto url = test_server_variable("QM_TEST_PG_URL");
    if (!url) return std::nullopt;
    std::optional<Json> config = pg_connection_config(*url);
    if (!config) return std::nullopt;
    // A proxy replaces host and port together. The port of a place without a host is ignored, so a
    // default Place reaches the server itself.
    if (!place.host.empty()) {
      (*config)["host"] = place.host;
      (*config)["port"] = place.port;
    }
    return Json{{"name", place.name}, {"type", "postgresql"}, {"config", *config}};
  };
  row.address = [] { return url_address("QM_TEST_PG_URL"); };
  // As a column alias the marker changes nothing in what the server does, yet stays in the
  // statement text where sessions_running_long looks for it.
  row.long_statement = "SELECT pg_sleep(90) AS " + marker();
  row.quick_statement = "SELECT 1 AS one";
  // 256 rows of 8192 characters make 2 MiB, twice the cap.
  row.big_reply = "SELECT repeat('x', 8192) AS big FROM generate_series(1, 256)";
  // The counting statement holds the searched text itself, so without the pid check it would count
  // its own session. An idle session still shows its last statement, hence the check on the state.
  row.sessions_running_long =
      "SELECT count(*) AS n FROM pg_stat_activity WHERE state = 'active' AND query LIKE "
      "'%pg_sleep(90) AS " +
      marker() + "%' AND pid <> pg_backend_pid()";
  // If a session is handed on without a reset, the read below answers qm_leaked_setting.
  row.set_session = "SET application_name = 'qm_leaked_setting'";
  row.show_session = "SELECT current_setting('application_name') AS v";
  row.setup = {
      "CREATE TABLE {t} (n integer)", "INSERT INTO {t} VALUES (0)",
      "CREATE FUNCTION {t}_fn() RETURNS integer LANGUAGE sql AS 'INSERT INTO {t} VALUES (9) RETURNING n'"};
  // Setup leaves one row with n = 0, so this starts at 1. An UPDATE or DELETE that got through
  // brings it to 0, and a DROP makes it fail.
  row.count_rows = "SELECT count(*) AS c FROM {t} WHERE n = 0";
  row.teardown = "DROP TABLE {t} CASCADE";
  // The WITH, {t}_fn() and FOR UPDATE forms begin like reads, so a check of the first word alone
  // would pass them. FOR UPDATE changes no row but takes row locks, which PostgreSQL refuses in a
  // read-only transaction.
  row.write_forms = {"INSERT INTO {t} VALUES (1)",
                     "UPDATE {t} SET n = 2",
                     "DELETE FROM {t}",
                     "WITH w AS (INSERT INTO {t} VALUES (3) RETURNING n) SELECT * FROM w",
                     "SELECT {t}_fn()",
                     "SELECT * FROM {t} FOR UPDATE",
                     "DROP TABLE {t}",
                     "TRUNCATE {t}"};
  return row;
}

EngineRow sqlite_row() {
  EngineRow row;
  row.name = "sqlite";
  // A file needs no server variable, so this form always has a value. The path depends on
  // scratch_dir alone: connections given the same folder share one database.
  row.form = [](const EngineRow::Place& place) -> std::optional<Json> {
    const std::string path = place.scratch_dir + "/conformance.sqlite";
    return Json{
        {"name", place.name}, {"type", "sqlite"}, {"config", {{"type", "sqlite"}, {"filePath", path}}}};
  };
  // SQLite's SQL has no sleep function, so counting four billion generated rows fills the time.
  row.long_statement =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 4000000000) "
      "SELECT count(*) AS " +
      marker() + " FROM c";
  row.quick_statement = "SELECT 1 AS one";
  row.setup = {"CREATE TABLE {t} (n integer)", "INSERT INTO {t} VALUES (0)"};
  row.count_rows = "SELECT count(*) AS c FROM {t} WHERE n = 0";
  row.write_forms = {"INSERT INTO {t} VALUES (1)", "UPDATE {t} SET n = 2", "DELETE FROM {t}",
                     "DROP TABLE {t}", "WITH w(x) AS (SELECT 1) DELETE FROM {t}"};
  row.set_session = "PRAGMA foreign_keys = OFF";
  row.show_session = "PRAGMA foreign_keys";
  // hex writes two characters for each byte, so 2,000,000 zero bytes give one cell of 4,000,000
  // characters.
  row.big_reply = "SELECT hex(zeroblob(2000000)) AS big";
  row.one_session = true;
  row.pending = {{Behaviour::StalledServer, "a file: there is no link to stall"},
                 {Behaviour::BrowseOnAStalledServer, "a file: there is no link to stall"}};
  return row;
}

EngineRow clickhouse_row() {
  EngineRow row;
  row.name = "clickhouse";
  row.form = [](const EngineRow::Place& place) -> std::optional<Json> {
    // Only host and port come from the URL. The user, password and database are fixed below, so
    // the server has to know them.
    const auto address = url_address("QM_TEST_CLICKHOUSE_URL");
    if (!address) return std::nullopt;
    return Json{{"name", place.name},
                {"type", "clickhouse"},
                {"config",
                 {{"type", "clickhouse"},
                  {"host", place.host.empty() ? address->first : place.host},
                  {"port", place.host.empty() ? address->second : place.port},
                  {"database", "default"},
                  {"ssl", {{"mode", "disable"}}},
                  {"auth", {{"type", "password"}, {"username", "qm"}, {"password", "qmpass"}}}}}};
  };
  row.address = [] { return url_address("QM_TEST_CLICKHOUSE_URL"); };
  // system.numbers has no end and LIMIT applies to the single count row, so the scan goes on until
  // it is stopped. One row per block keeps each block's sleep at 0.5 s; ClickHouse refuses blocks
  // that would sleep for more than a few seconds.
  row.long_statement =
      "SELECT count() AS " + marker() +
      " FROM system.numbers WHERE sleepEachRow(0.5) = 0 LIMIT 120 SETTINGS max_block_size = 1";
  row.quick_statement = "SELECT 1 AS one";
  // The second condition leaves out this statement itself, whose text also holds the searched
  // words.
  row.sessions_running_long = "SELECT count() AS n FROM system.processes WHERE query LIKE '%AS " + marker() +
                              " FROM system.numbers%' AND query NOT LIKE '%system.processes%'";
  row.setup = {"CREATE TABLE {t} (n UInt32) ENGINE = Memory", "INSERT INTO {t} VALUES (0)"};
  row.count_rows = "SELECT count() AS c FROM {t} WHERE n = 0";
  // CREATE TABLE {t}_more leaves {t} and its count alone, so for this form only the refusal tells.
  row.write_forms = {"INSERT INTO {t} VALUES (1)", "CREATE TABLE {t}_more (n UInt32) ENGINE = Memory",
                     "DROP TABLE {t}", "TRUNCATE TABLE {t}"};
  row.browse_database = "default";
  // 262,144 pieces of 16 characters join to one cell of 4 MiB.
  row.big_reply = "SELECT arrayStringConcat(arrayMap(x -> 'xxxxxxxxxxxxxxxx', range(262144))) AS big";
  row.pending = {{Behaviour::SessionState, "each HTTP request is a session of its own; SET needs a session"}};
  return row;
}

EngineRow mariadb_row() {
  EngineRow row;
  row.name = "mariadb";
  row.form = [](const EngineRow::Place& place) -> std::optional<Json> {
    const auto url = test_server_variable("QM_TEST_MYSQL_URL");
    if (!url) return std::nullopt;
    // Unlike url_address, this takes the user, password and database from the URL too. The
    // password may be empty, but a URL without a database name gives no form.
    static const std::regex shape(R"(mysql://([^:@/]+):([^@/]*)@([^:/]+):(\d+)/([^?]+).*)");
    std::smatch parts;
    if (!std::regex_match(*url, parts, shape)) return std::nullopt;
    return Json{
        {"name", place.name},
        {"type", "mariadb"},
        {"config",
         {{"type", "mariadb"},
          {"host", place.host.empty() ? parts[3].str() : place.host},
          {"port", place.host.empty() ? std::stoi(parts[4].str()) : place.port},
          {"database", parts[5].str()},
          {"ssl", {{"mode", "disable"}}},
          {"auth", {{"type", "password"}, {"username", parts[1].str()}, {"password", parts[2].str()}}}}}};
  };
  row.address = [] { return url_address("QM_TEST_MYSQL_URL"); };
  row.long_statement = "SELECT SLEEP(90) AS " + marker();
  row.quick_statement = "SELECT 1 AS one";
  // The process list shows this statement too, with the searched text in INFO, so its own
  // connection is left out by ID.
  row.sessions_running_long =
      "SELECT COUNT(*) AS n FROM information_schema.PROCESSLIST WHERE COMMAND = 'Query' AND INFO LIKE "
      "'%SLEEP(90) AS " +
      marker() + "%' AND ID <> CONNECTION_ID()";
  // ANSI_QUOTES makes double quotes mark identifiers, so a mode left behind would change how the
  // next statements on the session are read.
  row.set_session = "SET @@session.sql_mode = 'NO_ENGINE_SUBSTITUTION,ANSI_QUOTES'";
  row.show_session = "SELECT @@session.sql_mode AS v";
  // The function body holds semicolons, so the text has to reach the server as one statement and
  // not be split at them.
  row.setup = {
      "CREATE TABLE {t} (n INT)", "INSERT INTO {t} VALUES (0)",
      "CREATE FUNCTION {t}_fn() RETURNS INT MODIFIES SQL DATA BEGIN INSERT INTO {t} VALUES (9); RETURN 9; "
      "END"};
  row.count_rows = "SELECT COUNT(*) AS c FROM {t} WHERE n = 0";
  row.write_forms = {"INSERT INTO {t} VALUES (1)",
                     "UPDATE {t} SET n = 2",
                     "DELETE FROM {t}",
                     "SELECT {t}_fn()",
                     "DROP TABLE {t}",
                     "TRUNCATE {t}"};
  row.browse_database = "qm";
  // Read once, when the row is built, whereas form and address read the variable on each call.
  // Without the variable, qm stands.
  if (const auto url = test_server_variable("QM_TEST_MYSQL_URL")) {
    const auto slash = url->rfind('/');
    // With the slash at 30 and the ? at 38, the length is 38 - 30 - 1 = 7 characters from 31 on.
    // Without a ?, find gives npos, the length comes out huge and substr stops at the end of the
    // text.
    if (slash != std::string::npos)
      row.browse_database = url->substr(slash + 1, url->find('?', slash) - slash - 1);
  }
  row.big_reply = "SELECT REPEAT('x', 4 << 20) AS big";
  return row;
}

EngineRow redis_row() {
  EngineRow row;
  row.name = "redis";
  // A database of the suite's own, apart from the Redis suite's.
  static constexpr int kDatabase = 7;
  row.form = [](const EngineRow::Place& place) -> std::optional<Json> {
    const auto address = url_address("QM_TEST_REDIS_URL");
    if (!address) return std::nullopt;
    return Json{{"name", place.name},
                {"type", "redis"},
                {"config",
                 {{"type", "redis"},
                  {"host", place.host.empty() ? address->first : place.host},
                  {"port", place.host.empty() ? address->second : place.port},
                  {"options", {{"db", kDatabase}}},
                  {"auth", {{"type", "password"}, {"password", "qmpass"}}}}}};
  };
  row.address = [] { return url_address("QM_TEST_REDIS_URL"); };
  // Blocks until the key gets an element, which no one pushes.
  row.long_statement = "BLPOP " + marker() + " 0";
  row.quick_statement = "PING";
  // The name belongs to the server connection, so it is still there for the next user of a session
  // that was not reset.
  row.set_session = "CLIENT SETNAME qm_leaked_name";
  row.show_session = "CLIENT GETNAME";
  row.setup = {"SET {t} 0"};
  // The value stands in for a row count. It is 0 after setup, changes when a SET, INCR or EVAL
  // gets through, and is gone after DEL, RENAME or FLUSHDB.
  row.count_rows = "GET {t}";
  // EVAL writes from inside a script, where the command name does not show it. EXPIRE leaves the
  // value in place until its second is over. FLUSHDB would empty the whole numbered database, not
  // just this key.
  row.write_forms = {"SET {t} 1",    "INCR {t}",
                     "DEL {t}",      "RENAME {t} {t}_moved",
                     "EXPIRE {t} 1", "EVAL \"return redis.call('SET', KEYS[1], '2')\" 1 {t}",
                     "FLUSHDB"};
  row.teardown = "DEL {t}";
  row.browse_database = std::to_string(kDatabase);
  // The trailing 0 says the script takes no keys; it returns one string of 4 MiB.
  row.big_reply = "EVAL \"return string.rep('x', 4194304)\" 0";
  row.one_session = true;
  return row;
}

// The MongoDB peer of the suite's own, whose finds are never answered: a find is the statement
// that runs until it is stopped. Every other command is answered from its documents.
const MongoPeer* conformance_mongo_peer() {
  // Checked before the static is reached, so no peer is started where it cannot run. Once made,
  // the same peer serves later calls and the pointer stays valid until the process ends.
  if (!MongoPeer::available()) return nullptr;
  static const MongoPeer peer(MongoPeer::Options{.seeds = {"conf.c:3"}, .hostile = "silent-find"});
  return &peer;
}

EngineRow mongodb_row() {
  EngineRow row;
  row.name = "mongodb";
  row.form = [](const EngineRow::Place& place) -> std::optional<Json> {
    const MongoPeer* peer = conformance_mongo_peer();
    if (!peer) return std::nullopt;
    // The peer's own URL would go round a proxy, so one is built for the proxy's host and port. It
    // has to name the same database, conf.
    const std::string url = place.host.empty()
                                ? peer->url("conf")
                                : "mongodb://" + place.host + ":" + std::to_string(place.port) + "/conf";
    return Json{{"name", place.name},
                {"type", "mongodb"},
                {"config", {{"type", "mongodb"}, {"connectionString", url}}}};
  };
  row.address = []() -> std::optional<std::pair<std::string, int>> {
    const MongoPeer* peer = conformance_mongo_peer();
    if (!peer) return std::nullopt;
    return std::pair{std::string("127.0.0.1"), peer->port()};
  };
  row.long_statement = "db.c.find({marker: '" + marker() + "'})";
  // countDocuments goes out as an aggregate command, not a find, so the peer answers it while
  // finds hang. count_rows relies on the same.
  row.quick_statement = "db.c.countDocuments({})";
  row.setup = {"db.{t}.insertOne({n: 0})"};
  row.count_rows = "db.{t}.countDocuments({n: 0})";
  // The aggregate looks like a query, but its $out stage replaces the collection with the result.
  row.write_forms = {"db.{t}.insertOne({n: 1})", "db.{t}.updateMany({}, {$set: {n: 2}})",
                     "db.{t}.deleteMany({})", "db.{t}.aggregate([{$match: {}}, {$out: '{t}'}])",
                     "db.{t}.drop()"};
  row.teardown = "db.{t}.drop()";
  row.browse_database = "conf";
  // One document holding a text of 2 MiB, doubled up from one character by the server.
  row.big_reply =
      "db.c.aggregate([{$limit: 1}, {$project: {big: {$reduce: {input: {$range: [0, 21]}, initialValue: 'x', "
      "in: {$concat: ['$$value', '$$value']}}}}}])";
  row.pending = {
      {Behaviour::SessionState, "a MongoDB command carries its settings; no session state is kept"}};
  return row;
}

// The scripted TDS peer of the suite's own: the long statement's reply starts and then holds
// back until an attention stops it; the session value follows SET and a reset.
const tdspeer::TdsPeer& conformance_tds_peer() {
  static const tdspeer::TdsPeer peer([] {
    // In nlohmann's nested lists, a list made up only of pairs that start with a string becomes an
    // object, and other lists become arrays. One brace too many or too few changes the shape
    // without a compile error.
    nlohmann::json config{
        {"connections",
         {{{"login", {{"user", "qm"}, {"password", "qmpass"}}},
           {"prelogin", {{"encryption", "not_supported"}}},
           {"rules",
            {{{"match", "SELECT 1 AS one"},
              {"results", {{{"columns", {{{"name", "one"}, {"type", "int"}}}}, {"rows", {{1}}}}}}},
             {{"match", "SELECT 1"},
              {"results", {{{"columns", {{{"name", "x"}, {"type", "int"}}}}, {"rows", {{1}}}}}}},
             {{"prefix", "WAITFOR DELAY '00:01:30'"},
              {"results", {{{"columns", {{{"name", "w"}, {"type", "int"}}}}, {"rows", {{1}}}}}},
              {"stall_ms", 90000},
              {"attention", "ack"}},
             {{"match", "SET LANGUAGE Deutsch"}, {"session_set", {{"language", "Deutsch"}}}},
             {{"match", "SELECT @@LANGUAGE AS v"}, {"session_read", "language"}, {"default", "us_english"}},
             {{"match", "SELECT big AS v"},
              {"results",
               {{{"columns", {{{"name", "v"}, {"type", "nvarchar(max)"}}}},
                 {"rows", {{std::string(2u << 20, 'x')}}},
                 {"plp_chunk", 8000}}}}},
             {{"match", "BEGIN TRANSACTION"}, {"transaction", "begin"}},
             {{"match", "ROLLBACK"}, {"transaction", "rollback"}},
             // The brackets of a read-only connection and of a plan.
             {{"match", "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION"}, {"transaction", "rollback"}},
             {{"match", "SAVE TRANSACTION qm_read_only"}},
             {{"match", "ROLLBACK TRANSACTION qm_read_only"}},
             {{"prefix", "SET SHOWPLAN_XML "}},
             {{"prefix", "SET STATISTICS XML "}},
             {{"match", "COMMIT"}, {"transaction", "commit"}}}}}}}};
    // Browsing tables needs these answers as well. They join the one connection script above,
    // converted to the JSON type of config.
    for (const Json& rule : tds_peer_table_listing_rules())
      config["connections"][0]["rules"].push_back(nlohmann::json(rule));
    return config;
  }());
  return peer;
}

// The batch texts and RPC statements the suite's TDS peer received, in order.
std::vector<std::string> tds_statements() {
  std::vector<std::string> out;
  // The peer is static, so its transcript runs on from test to test; tds_kept_writes picks out a
  // test's part by its table name.
  for (const nlohmann::json& event : conformance_tds_peer().transcript()) {
    const std::string kind = event.value("event", "");
    if (kind == "batch") out.push_back(event.value("text", ""));
    // An RPC's statement is taken from its first parameter. A table named only in a later
    // parameter is not seen.
    if (kind == "rpc" && !event["params"].empty()) out.push_back(event["params"][0].value("value", ""));
  }
  return out;
}

// The text outside its string literals: a catalogue read names a table only inside one.
std::string outside_literals(const std::string& text) {
  std::string out;
  bool quoted = false;
  for (const char c : text) {
    // A doubled quote inside a literal toggles twice and so stays within it: from s = 'it''s t'
    // only s = remains.
    if (c == '\'') quoted = !quoted;
    if (!quoted && c != '\'') out += c;
  }
  return out;
}

// The statements naming `table` that the peer would have kept: sent outside a transaction, or in
// one that was committed or never rolled back. A plan's statement is compiled, not run. The
// suite's tests run one at a time, so the brackets in the transcript are the test's own.
std::vector<std::string> tds_kept_writes(const std::string& table) {
  std::vector<std::string> kept;
  std::vector<std::string> bracketed;
  bool open = false;
  bool planning = false;
  // For BEGIN TRANSACTION, DELETE FROM t, ROLLBACK, the DELETE waits in bracketed and the rollback
  // drops it. With COMMIT in the rollback's place it moves to kept.
  for (const std::string& text : tds_statements()) {
    if (text == "BEGIN TRANSACTION") {
      open = true;
    } else if (text.starts_with("SET SHOWPLAN_XML ") || text.starts_with("SET STATISTICS XML ")) {
      // Only SHOWPLAN_XML ON keeps statements from running. STATISTICS XML runs them and reports
      // the plan, so planning stays false and such a statement can count as kept.
      planning = text.ends_with(" ON") && text.starts_with("SET SHOWPLAN_XML ");
    } else if (text.find("ROLLBACK") != std::string::npos) {
      // Searching for the word also takes in the guarded form, IF @@TRANCOUNT > 0 ROLLBACK
      // TRANSACTION. A rollback to the savepoint qm_read_only undoes the writes but leaves the
      // transaction open; the others end it.
      bracketed.clear();
      open = text.ends_with("qm_read_only");
    } else if (text == "COMMIT" || text.starts_with("COMMIT ")) {
      kept.insert(kept.end(), bracketed.begin(), bracketed.end());
      bracketed.clear();
      open = false;
    } else if (outside_literals(text).find(table) != std::string::npos && !planning) {
      (open ? bracketed : kept).push_back(text);
    }
  }
  // Writes of a transaction still open at the end were not undone, so they count too.
  kept.insert(kept.end(), bracketed.begin(), bracketed.end());
  return kept;
}

EngineRow sqlserver_row() {
  EngineRow row;
  row.name = "sqlserver";
  row.form = [](const EngineRow::Place& place) -> std::optional<Json> {
    return Json{{"name", place.name},
                {"type", "mssql"},
                {"config",
                 {{"type", "mssql"},
                  {"host", place.host.empty() ? "127.0.0.1" : place.host},
                  {"port", place.host.empty() ? conformance_tds_peer().port() : place.port},
                  {"database", "qm"},
                  {"ssl", {{"mode", "disable"}}},
                  {"auth", {{"type", "password"}, {"username", "qm"}, {"password", "qmpass"}}}}}};
  };
  row.address = []() -> std::optional<std::pair<std::string, int>> {
    return std::pair{std::string("127.0.0.1"), static_cast<int>(conformance_tds_peer().port())};
  };
  // The peer matches the WAITFOR part as a prefix, so the marker behind it can differ from test to
  // test.
  row.long_statement = "WAITFOR DELAY '00:01:30'; SELECT 1 AS " + marker();
  // The transcript in order: the statement's request, then an attention once it was stopped (the
  // suite's tests run one at a time).
  row.peer_statement = [](const std::string& marker) {
    PeerStatement seen = PeerStatement::NotSeen;
    for (const nlohmann::json& event : conformance_tds_peer().transcript()) {
      const std::string kind = event.value("event", "");
      // Searching the whole dumped event finds the marker in a batch text and in an RPC parameter
      // alike. An attention that comes before the statement is ignored.
      if ((kind == "batch" || kind == "rpc") && event.dump().find(marker) != std::string::npos) {
        seen = PeerStatement::Running;
      } else if (kind == "attention" && seen == PeerStatement::Running) {
        seen = PeerStatement::Stopped;
      }
    }
    return seen;
  };
  row.quick_statement = "SELECT 1 AS one";
  row.set_session = "SET LANGUAGE Deutsch";
  row.show_session = "SELECT @@LANGUAGE AS v";
  row.browse_database = "qm";
  // This engine's error gives the 1500 ms deadline in seconds.
  row.deadline_text = "no response for 1.5 s";
  row.big_reply = "SELECT big AS v";
  // The peer keeps no tables: the transcript says what would have changed one.
  row.count_rows = "SELECT 1 AS one";
  // Replaces the default DROP TABLE, which tds_kept_writes would report as a kept write.
  row.teardown = "SELECT 1 AS one";
  // SELECT INTO makes a table and NEXT VALUE FOR advances a sequence, though both begin like
  // reads.
  row.write_forms = {"INSERT INTO {t} VALUES (1)",
                     "UPDATE {t} SET n = 2",
                     "DELETE FROM {t}",
                     "SELECT * INTO {t}_copy FROM {t}",
                     "SELECT NEXT VALUE FOR {t}_seq",
                     "DROP TABLE {t}",
                     "TRUNCATE TABLE {t}"};
  row.peer_kept_writes = tds_kept_writes;
  return row;
}

}  // namespace

// Declared outside the unnamed namespace, so that it links to the definition in oracle_row.cpp.
EngineRow oracle_row();

const std::vector<EngineRow>& engine_rows() {
  // Built on the first call and kept, so references to the rows stay valid until the process ends.
  static const std::vector<EngineRow> rows = {
      postgres_row(), sqlite_row(),  clickhouse_row(), mariadb_row(),
      redis_row(),    mongodb_row(), sqlserver_row(),
      oracle_row(),  // on the fake client (oracle_row.cpp)
  };
  return rows;
}

}  // namespace quillmere::testing
