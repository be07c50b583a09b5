/*
 * Runs the Redis commands by name through the application and checks the outcome on a real server
 * by a second path. A command goes out on the stored connection behind id_, while the raw
 * connection side_ seeds data and reads back what the server holds. Both work under one random key
 * prefix, which is also how the cleanup finds what to remove. Where the order or the absence of
 * traffic matters, a test opens a RedisMonitor first, runs the commands, and then asks which ones
 * the server received.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "browsing/browsing_app.h"
#include "providers/database/redis/redis_errors.h"
#include "redis_fixture.h"
#include "support/crypto/uuid.h"
#include "support/pg_connection_config.h"
#include "support/test_servers.h"

namespace quillmere::testing {
namespace {

// The key and element commands through the program's own wiring against the local Redis. They
// work in database 12 under a key prefix of each test's own and never flush a database.
constexpr int kCommandsDatabase = 12;
// The commands take the database as text; a JSON number 12 is refused as a bad argument, which the
// first test checks.
const std::string kDb = std::to_string(kCommandsDatabase);

class RedisCommandsTest : public BrowsingApp {
 protected:
  void SetUp() override {
    std::string base;
    QM_REQUIRE_TEST_SERVER(base, "QM_TEST_REDIS_URL");
    url_ = redis_url_in(base, kCommandsDatabase);
    // Eight random hex digits keep parallel runs apart. The prefix holds no glob characters, so in
    // the SCAN pattern of TearDown only the trailing star is a wildcard.
    prefix_ = "qm-cmd:" + random_uuid_v4().substr(0, 8) + ":";
    side_ =
        RedisClient(url_, std::nullopt).connect(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    id_ = connect(
        {{"name", prefix_}, {"type", "redis"}, {"config", redis_connection_config(base, kCommandsDatabase)}});
  }
  // GoogleTest calls TearDown even when SetUp stopped early, and side_ is then still null, so
  // there is nothing to clean up with.
  void TearDown() override {
    if (!side_) return;
    std::uint64_t cursor = 0;
    // SCAN starts from cursor 0 and also reports its end as 0, hence the check after the body. A
    // page may be empty while the cursor is not 0, so an empty page must not end the loop.
    do {
      auto [next, keys] = reply_scan(
          side_->command({"SCAN", std::to_string(cursor), "MATCH", prefix_ + "*", "COUNT", "1000"}));
      // SCAN may return a name twice; the second DEL then removes nothing and does no harm.
      for (const RespValue& name : keys) side_->command({"DEL", name.text});
      cursor = next;
    } while (cursor != 0);
  }

  std::string key(const std::string& name) const { return prefix_ + name; }
  // Goes around the application's provider, so what it reads is the server's state and not the
  // provider's view of it.
  RespValue direct(const RespCommand& command) const { return side_->command(command); }
  // The extra arguments are merged last and win over the defaults: passing {"database", "x"}
  // replaces kDb, which some tests use to send a bad value.
  Json on_key(const std::string& name, Json extra = Json::object()) const {
    Json args = {{"connectionId", id_}, {"database", kDb}, {"key", key(name)}};
    args.update(extra);
    return args;
  }
  // Flattens one level of an array reply to text. Nested replies such as XRANGE's need their
  // elements walked by hand.
  std::vector<std::string> words(const RespCommand& command) const {
    std::vector<std::string> out;
    for (const RespValue& item : direct(command).elements) out.push_back(item.text);
    return out;
  }

  std::string url_;
  std::string prefix_;
  std::string id_;
  // Null until SetUp has connected.
  std::unique_ptr<RedisConnection> side_;
};

TEST_F(RedisCommandsTest, DeleteReconnectsAStoredConnectionAndRefusesOtherKinds) {
  direct({"SET", key("a"), "1"});
  // The stored connection is closed but not removed, so the delete that follows has to open it
  // again by itself.
  ok("connections_disconnect", {{"id", id_}});
  EXPECT_EQ(ok("redis_delete_key", on_key("a")), nullptr);
  EXPECT_EQ(direct({"EXISTS", key("a")}).integer, 0);
  // Deleting a missing key succeeds with the same null answer, so the caller can't tell the two
  // cases apart.
  EXPECT_EQ(ok("redis_delete_key", on_key("missing")), nullptr);

  const Json unknown = fail("redis_delete_key", {{"connectionId", "nope"}, {"database", kDb}, {"key", "k"}});
  EXPECT_EQ(unknown["code"], "CONN_002");
  EXPECT_EQ(unknown["message"], "Connection not found");
  // Argument errors come back as a plain string, unlike the object with code and message above.
  EXPECT_EQ(
      fail("redis_delete_key", {{"connectionId", id_}, {"database", kDb}}),
      "invalid args `key` for command `redis_delete_key`: command redis_delete_key missing required key key");
  // Both connectionId and key are missing here, and the message names connectionId, so that one is
  // checked first. The rfind from position 0 is a starts-with test.
  EXPECT_EQ(fail("redis_delete_key", {{"database", kDb}})
                .get<std::string>()
                .rfind("invalid args `connectionId`", 0),
            0u);
  EXPECT_TRUE(fail("redis_set_string", on_key("a", {{"database", 12}, {"value", "v"}})).is_string());

  std::string pg_url;
  if (const auto value = test_server_variable("QM_TEST_PG_URL")) pg_url = *value;
  // The rest needs a PostgreSQL server as well; without one the test ends here with the checks
  // above done.
  if (pg_url.empty()) return;
  const std::string pg =
      connect({{"name", prefix_ + "pg"}, {"type", "postgresql"}, {"config", *pg_connection_config(pg_url)}});
  for (const auto& [command, operation] :
       std::vector<std::pair<std::string, std::string>>{{"redis_delete_key", "delete_key"},
                                                        {"redis_lset_at", "lset_at"},
                                                        {"redis_set_string", "set_string"}}) {
    // One argument set serves all three commands. It holds every argument they need, so the
    // refusal is about the kind of connection and not about a missing argument.
    const Json refused = fail(
        command, {{"connectionId", pg}, {"database", kDb}, {"key", key("a")}, {"index", 0}, {"value", "v"}});
    EXPECT_EQ(refused["code"], "SCHEMA_011");
    EXPECT_EQ(refused["message"], operation + " is only available for Redis connections");
  }
}

// A stored connection's user name is its login: an ACL user whose password is not the default
// user's connects and works as itself.
TEST_F(RedisCommandsTest, TheStoredUserNameIsTheLogin) {
  const RedisAclUser user(url_);
  Json config = redis_connection_config(url_, kCommandsDatabase);
  // Replaces the whole auth object, so no default password from the helper is left in it.
  config["auth"] = {{"type", "password"}, {"username", user.name}, {"password", user.password}};
  const std::string id = connect({{"name", prefix_ + "acl"}, {"type", "redis"}, {"config", config}});
  const Json whoami = execute(id, "ACL WHOAMI");
  // The quotes around the name make this a match of the whole value; a longer name that merely
  // contains it would not pass.
  EXPECT_NE(whoami.dump().find('"' + user.name + '"'), std::string::npos) << whoami.dump();
}

// Accepted names are a whole number with an optional plus sign, alone or after a lower-case "db".
// Upper case, a minus sign, a leading space, trailing letters and a missing number are refused.
TEST_F(RedisCommandsTest, DatabaseNamesAreReadByTheExtension) {
  // The side connection sits in the database, so a key found there was written in it.
  for (const std::string name : {"12", "db12", "+12"}) {
    // Each spelling writes a key of its own, so a key left by an earlier spelling can't make a
    // later one pass.
    ok("redis_set_string", {{"connectionId", id_}, {"database", name}, {"key", key(name)}, {"value", "v"}});
    EXPECT_EQ(direct({"EXISTS", key(name)}).integer, 1) << name;
  }
  for (const std::string name : {"", "db", "DB3", "-1", " 3", "3a"}) {
    const Json refused =
        fail("redis_delete_key", {{"connectionId", id_}, {"database", name}, {"key", key("x")}});
    EXPECT_EQ(refused["code"], "QUERY_001") << name;
    EXPECT_EQ(refused["message"], "Invalid Redis database name: " + name);
  }
  // "db99" is well formed, so it passes the name check and fails only when the server refuses the
  // SELECT. The code is QUERY_001 in both cases; the context tells them apart.
  const Json beyond =
      fail("redis_delete_key", {{"connectionId", id_}, {"database", "db99"}, {"key", key("x")}});
  EXPECT_EQ(beyond["code"], "QUERY_001");
  EXPECT_EQ(beyond["context"]["op"], "SELECT 99");
}

TEST_F(RedisCommandsTest, CreateSetTtlAndRename) {
  // MONITOR shows only what arrives after it starts, so it has to be open before the key is
  // created.
  RedisMonitor monitor(url_);
  ok("redis_create_key",
     on_key("z", {{"ttlSeconds", 60},
                  {"payload", {{"kind", "zset"}, {"entries", {{{"member", "a"}, {"score", 1}}}}}}}));
  const auto seen = monitor.commands(key("z"), 4);
  // The whole score 1 travels as "1.0", since scores are sent as floating-point text.
  const std::vector<std::string> zadd{"ZADD", key("z"), "1.0", "a"};
  const std::vector<std::string> expire{"EXPIRE", key("z"), "60"};
  const auto zadd_at = std::find(seen.begin(), seen.end(), zadd);
  ASSERT_NE(zadd_at, seen.end());
  // The search starts at the ZADD, so the EXPIRE has to follow it. EXPIRE on a key that does not
  // exist yet does nothing, and the reverse order would leave the key without an expiry.
  EXPECT_NE(std::find(zadd_at, seen.end(), expire), seen.end());

  // The payload may also be a two-element array of kind and content, here ["list", []]. The
  // existing key is reported although the empty list has nothing to store.
  const Json exists = fail("redis_create_key", on_key("z", {{"payload", {"list", Json::array()}}}));
  EXPECT_EQ(exists["code"], "CONN_013");
  EXPECT_EQ(exists["message"], "Redis key '" + key("z") + "' already exists");
  ok("redis_create_key", on_key("l", {{"payload", {"list", {"a", "b", "c"}}}}));
  EXPECT_EQ(words({"LRANGE", key("l"), "0", "-1"}), (std::vector<std::string>{"a", "b", "c"}));

  // 60.0 and 6e1 equal 60 but are floating-point numbers in JSON. The check goes by the number's
  // type, so they are refused like 1.5, the negative number and the string.
  for (const Json& bad : {Json(-5), Json(1.5), Json(60.0), Json::parse("6e1"), Json("60")}) {
    EXPECT_TRUE(
        fail("redis_set_ttl", on_key("z", {{"ttlSeconds", bad}})).get<std::string>().find("`ttlSeconds`") !=
        std::string::npos)
        << bad.dump();
  }
  for (const Json& bad : {Json::parse(R"({"kind":"blob","value":"x"})"), Json::parse(R"({"value":"x"})")}) {
    EXPECT_TRUE(
        fail("redis_create_key", on_key("q", {{"payload", bad}})).get<std::string>().find("`payload`") !=
        std::string::npos);
  }
  // An expiry the server refuses leaves no key behind without it.
  const Json too_long =
      fail("redis_create_key", on_key("far", {{"ttlSeconds", Json::parse("18446744073709551615")},
                                              {"payload", Json::parse(R"(["hash", [["f", "v"]]])")}}));
  EXPECT_EQ(too_long["code"], "QUERY_001");
  EXPECT_EQ(direct({"EXISTS", key("far")}).integer, 0);

  // A null expiry makes the key permanent. TTL answers -1 for a key without expiry and -2 for a
  // missing key, so -1 also shows that the key survived.
  ok("redis_set_ttl", on_key("z", {{"ttlSeconds", nullptr}}));
  EXPECT_EQ(direct({"TTL", key("z")}).integer, -1);
  // The target already holds the list from above. Rename replaces it without an error, and the
  // type then read from the target is the source's.
  ok("redis_rename_key",
     {{"connectionId", id_}, {"database", kDb}, {"oldKey", key("z")}, {"newKey", key("l")}});
  EXPECT_EQ(direct({"TYPE", key("l")}).text, "zset");
  // An expiry of zero is accepted and removes the key at once, unlike a negative one, which never
  // gets past the argument check.
  ok("redis_set_ttl", on_key("l", {{"ttlSeconds", 0}}));
  EXPECT_EQ(direct({"EXISTS", key("l")}).integer, 0);
  const Json missing =
      fail("redis_rename_key",
           {{"connectionId", id_}, {"database", kDb}, {"oldKey", key("z")}, {"newKey", key("n")}});
  EXPECT_EQ(missing["code"], "QUERY_001");
}

// Redis drops a hash, set, sorted set or list once its last element goes. Each removal here
// therefore leaves something behind, so the final reads show which element was taken.
TEST_F(RedisCommandsTest, ElementEditsChangeTheServer) {
  ok("redis_set_string", on_key("s", {{"value", "v"}}));
  ok("redis_hset_field", on_key("h", {{"field", "f"}, {"value", "1"}}));
  ok("redis_hset_field", on_key("h", {{"field", "g"}, {"value", "2"}}));
  ok("redis_hdel_field", on_key("h", {{"field", "f"}}));
  ok("redis_sadd", on_key("set", {{"member", "m"}}));
  ok("redis_sadd", on_key("set", {{"member", "n"}}));
  ok("redis_srem", on_key("set", {{"member", "m"}}));
  ok("redis_zadd", on_key("zs", {{"score", 7}, {"member", "a"}}));
  ok("redis_zadd", on_key("zs", {{"score", 2.5}, {"member", "b"}}));
  ok("redis_zrem", on_key("zs", {{"member", "a"}}));
  // The list goes from [b, c] to [a, b, c] after the left push, to [a, b, z] as index -1 is the
  // last element, and to [b, z] after the left pop.
  for (const std::string v : {"b", "c"}) ok("redis_rpush", on_key("l", {{"value", v}}));
  ok("redis_lpush", on_key("l", {{"value", "a"}}));
  ok("redis_lset_at", on_key("l", {{"index", -1}, {"value", "z"}}));
  ok("redis_lpop", on_key("l"));
  // Popping from a key that does not exist is a success with a null answer.
  EXPECT_EQ(ok("redis_rpop", on_key("nothing")), nullptr);

  EXPECT_EQ(direct({"GET", key("s")}).text, "v");
  EXPECT_EQ(words({"HGETALL", key("h")}), (std::vector<std::string>{"g", "2"}));
  // Only one member is left, so the unordered SMEMBERS reply can be compared as a list.
  EXPECT_EQ(words({"SMEMBERS", key("set")}), (std::vector<std::string>{"n"}));
  EXPECT_EQ(words({"ZRANGE", key("zs"), "0", "-1", "WITHSCORES"}), (std::vector<std::string>{"b", "2.5"}));
  EXPECT_EQ(words({"LRANGE", key("l"), "0", "-1"}), (std::vector<std::string>{"b", "z"}));

  // 1e3 is a whole number in value but floating-point in JSON, so it is refused like 1.5.
  for (const Json& bad : {Json(1.5), Json::parse("1e3")}) {
    EXPECT_TRUE(fail("redis_lset_at", on_key("l", {{"index", bad}, {"value", "v"}}))
                    .get<std::string>()
                    .find("`index`") != std::string::npos);
  }
  // The list has two elements, so index 9 is a valid argument that only the server can refuse.
  const Json range = fail("redis_lset_at", on_key("l", {{"index", 9}, {"value", "v"}}));
  EXPECT_EQ(range["code"], "QUERY_001");
  EXPECT_EQ(range["message"].get<std::string>().rfind("Redis command failed: ", 0), 0u);
}

TEST_F(RedisCommandsTest, XaddTakesBothPairFormsAndRefusesNone) {
  // The database name is wrong here too, yet the message is about the fields: the empty list is
  // caught before the name is looked at.
  const Json empty = fail("redis_xadd", on_key("x", {{"database", "x"}, {"fields", Json::array()}}));
  EXPECT_EQ(empty["message"], "XADD requires at least one field");
  // The two forms may be mixed in one call: an object with field and value, and a bare pair ["b",
  // "2"].
  const Json id = ok("redis_xadd", on_key("x", {{"fields", {{{"field", "a"}, {"value", "1"}}, {"b", "2"}}}}));
  ASSERT_TRUE(id.is_string());
  const RespValue entries = direct({"XRANGE", key("x"), "-", "+"});
  ASSERT_EQ(entries.elements.size(), 1u);
  // An XRANGE entry is an array of the id and a flat array of alternating fields and values. The
  // id has to match the one the command returned.
  EXPECT_EQ(entries.elements[0].elements[0].text, id.get<std::string>());
  std::vector<std::string> fields;
  for (const RespValue& item : entries.elements[0].elements[1].elements) fields.push_back(item.text);
  EXPECT_EQ(fields, (std::vector<std::string>{"a", "1", "b", "2"}));
  ok("redis_xdel", on_key("x", {{"id", id}}));
  EXPECT_EQ(direct({"XLEN", key("x")}).integer, 0);
}

TEST_F(RedisCommandsTest, AKilledConnectionIsMarkedLostAndRecovers) {
  ok("redis_set_string", on_key("s", {{"value", "v"}}));
  // The server is shared with suites running at the same time, this one's other tests among them:
  // only the provider's own connection is cut.
  const Json client = execute(id_, "CLIENT ID")["rows"][0][0];
  // KILL needs the id as text. A string is used as it is, because dump would put quotes around it;
  // a number is turned into its digits.
  direct({"CLIENT", "KILL", "ID", client.is_string() ? client.get<std::string>() : client.dump()});
  // The command that meets the dead connection fails and is not retried behind the caller's back;
  // the next one, further down, reconnects without being asked.
  const Json lost = fail("redis_set_string", on_key("s", {{"value", "w"}}));
  EXPECT_EQ(lost["code"], "CONN_011");
  EXPECT_EQ(
      lost["message"],
      "Connection lost — the Redis server is unreachable (the server closed the connection (unexpected end "
      "of stream))");
  // Besides the failed answer, the window must have received a status event that mentions the
  // error.
  bool status_error = false;
  for (const RecordedEvent& event : app_.window().events()) {
    if (event.name == "conn://status" && event.payload.dump().find("error") != std::string::npos)
      status_error = true;
  }
  EXPECT_TRUE(status_error);
  ok("redis_set_string", on_key("s", {{"value", "w"}}));
  EXPECT_EQ(direct({"GET", key("s")}).text, "w");
}

TEST_F(RedisCommandsTest, ReadersPageAndShowAMissingKeyAsEmpty) {
  for (const std::string command : {"redis_hscan_paged", "redis_lrange_paged", "redis_sscan_paged",
                                    "redis_zrange_paged", "redis_xrevrange_paged"}) {
    EXPECT_EQ(ok(command, on_key("none", {{"count", 10}})),
              Json::parse(R"({"items":[],"nextCursor":null,"total":0})"))
        << command;
  }
  // With five elements and two to a page, the pages are [a, b], [c, d] and [e]. The next cursors
  // are the offsets "2" and "4" as strings, then null for the end.
  for (const std::string v : {"a", "b", "c", "d", "e"}) direct({"RPUSH", key("l"), v});
  std::vector<Json> cursors;
  Json cursor = nullptr;
  for (int page = 0; page < 3; ++page) {
    const Json got = ok("redis_lrange_paged", on_key("l", {{"count", 2}, {"cursor", cursor}}));
    EXPECT_EQ(got["total"], 5);
    cursor = got["nextCursor"];
    cursors.push_back(cursor);
  }
  EXPECT_EQ(cursors, (std::vector<Json>{"2", "4", nullptr}));
  // A malformed cursor reads from the start.
  for (const Json& odd : {Json("-1"), Json("x"), Json("+"), Json("99999999999999999999")}) {
    EXPECT_EQ(ok("redis_lrange_paged", on_key("l", {{"count", 1}, {"cursor", odd}}))["items"][0]["value"],
              "a");
  }
  EXPECT_TRUE(fail("redis_lrange_paged", on_key("l", {{"count", 2.0}})).is_string());

  direct({"HSET", key("h"), "big", std::string(10000, 'x')});
  const Json hash = ok("redis_hscan_paged", on_key("h", {{"count", 10}}));
  ASSERT_EQ(hash["items"].size(), 1u);
  EXPECT_EQ(hash["items"][0]["size"], 8227);
  EXPECT_EQ(hash["items"][0].begin().key(), "field");

  // JSON has no infinity, so that score comes back as the string "inf" while finite ones stay
  // numbers. The items are ordered by score, not by insertion.
  direct({"ZADD", key("z"), "inf", "top", "1.5", "low"});
  const Json zset = ok("redis_zrange_paged", on_key("z", {{"count", 10}}));
  EXPECT_EQ(zset["items"], Json::parse(R"([{"member":"low","score":1.5},{"member":"top","score":"inf"}])"));
}

TEST_F(RedisCommandsTest, ACancelledQueuedReadAnswersAtOnceAndSendsNothing) {
  RedisMonitor monitor(url_);
  // BLPOP on an empty key occupies the provider's connection for up to five seconds, so a read
  // started meanwhile has to wait its turn.
  auto blocker = std::async(std::launch::async, [&] {
    return app_.invoke(
        "db_queries_execute",
        {{"connectionId", id_}, {"query", "BLPOP " + key("wait") + " 5"}, {"options", {{"database", kDb}}}});
  });
  // Starting the thread proves nothing; only once the server has seen the BLPOP is the connection
  // known to be busy.
  ASSERT_EQ(monitor.commands(key("wait"), 1, std::chrono::seconds(3)).size(), 1u);
  auto read = std::async(std::launch::async, [&] {
    return app_.invoke("redis_hscan_paged", on_key("h", {{"count", 10}, {"queryId", prefix_ + "q"}}));
  });
  // Waits up to 100 times 20 ms, about two seconds, for the read to be listed as active, because a
  // cancel sent earlier could find no such query.
  for (int i = 0; i < 100 && ok("db_queries_list_active", Json::object()).size() < 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ok("db_queries_cancel", {{"queryId", prefix_ + "q"}});
  // Two seconds is less than the BLPOP's five, so the answer can't have come from the connection
  // simply falling free.
  ASSERT_EQ(read.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  const Answer cancelled = read.get();
  EXPECT_FALSE(cancelled.ok);
  EXPECT_EQ(cancelled.value["code"], "QUERY_002");
  EXPECT_EQ(cancelled.value["message"], "Query was cancelled");
  // The BLPOP was sent without a queryId and is not expected in the list, so an empty list means
  // that the cancelled read is gone.
  EXPECT_EQ(ok("db_queries_list_active", Json::object()), Json::array());
  // The push ends the BLPOP early and lets the blocker finish with a success.
  direct({"RPUSH", key("wait"), "go"});
  EXPECT_TRUE(blocker.get().ok);
  ok("redis_set_string", on_key("after", {{"value", "v"}}));
  // Collects for half a second what was sent under the prefix. An HSCAN on the hash would carry
  // its key as the first argument.
  for (const auto& words : monitor.commands(prefix_, 100, std::chrono::milliseconds(500))) {
    EXPECT_NE(words.at(1), key("h")) << words.at(0);
  }
}

// Redis has no plans to show: both plan commands say so, and nothing runs.
TEST_F(RedisCommandsTest, PlansAreRefusedAsUnsupported) {
  for (const char* command : {"db_queries_explain", "db_queries_explain_analyze"}) {
    // The query is an ordinary read, so the refusal comes from the plan command and not from the
    // text.
    const Json refused = fail(command, {{"connectionId", id_}, {"query", "GET " + key("plan")}});
    EXPECT_EQ(refused["code"], "RES_003") << command << refused.dump();
    EXPECT_EQ(refused["message"], "Operation not supported") << command << refused.dump();
  }
}

TEST_F(RedisCommandsTest, KeyScanListsTypesAndExpiries) {
  RedisMonitor monitor(url_);
  // A count of 0 is accepted. The total is null because SCAN does not tell how many keys will
  // match.
  const Json nothing =
      ok("redis_scan_keys_paged",
         {{"connectionId", id_}, {"database", kDb}, {"pattern", key("none*")}, {"count", 0}});
  EXPECT_EQ(nothing["total"], nullptr);
  direct({"SET", key("s"), "v", "EX", "100"});
  direct({"HSET", key("h"), "f", "v"});
  // SCAN may return a key more than once; the map by name folds repeats, so the size check below
  // counts distinct keys.
  std::map<std::string, Json> seen;
  Json cursor = nullptr;
  // The page limit turns a cursor that never ends into a failed test instead of a hang. Pages may
  // be empty before the end, as the database also holds other keys.
  for (int page = 0; page < 1000; ++page) {
    const Json got = ok("redis_scan_keys_paged", {{"connectionId", id_},
                                                  {"database", kDb},
                                                  {"pattern", key("*")},
                                                  {"cursor", cursor},
                                                  {"count", 1000},
                                                  {"queryId", prefix_ + "scan"}});
    EXPECT_EQ(got["total"], nullptr);
    for (const Json& item : got["items"]) seen[item["name"]] = item;
    cursor = got["nextCursor"];
    // Redis marks the end with cursor 0, which must reach the caller as null: sent back as a
    // cursor, "0" would start the scan over.
    EXPECT_NE(cursor, "0");
    if (cursor.is_null()) break;
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[key("h")], (Json{{"name", key("h")}, {"keyType", "hash"}, {"ttlSeconds", nullptr}}));
  EXPECT_EQ(seen[key("s")]["keyType"], "string");
  EXPECT_GT(seen[key("s")]["ttlSeconds"].get<int>(), 90);
  // The pattern of the first scan contains this text, so the SCAN itself may appear here. A TYPE
  // must not, as no key matched.
  for (const auto& words : monitor.commands(key("none"), 1, std::chrono::milliseconds(300))) {
    EXPECT_NE(words.at(0), "TYPE");
  }

  // Other suites' keys share the database, so the flush is only seen refusing a wrong name.
  const Json refused = fail("redis_flush_database", {{"connectionId", id_}, {"database", "db"}});
  EXPECT_EQ(refused["message"], "Invalid Redis database name: db");
  EXPECT_EQ(direct({"EXISTS", key("h")}).integer, 1);
}

TEST_F(RedisCommandsTest, PublishCountsTheReceivers) {
  // A RESP2 connection that has subscribed can no longer send ordinary commands, so the listener
  // is separate and side_ stays usable.
  auto listener =
      RedisClient(url_, std::nullopt).connect(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  listener->command({"SUBSCRIBE", key("ch")});
  // The answer is the number of subscribers reached: one on this channel, none on the other.
  EXPECT_EQ(ok("redis_publish", {{"connectionId", id_}, {"channel", key("ch")}, {"message", "hi"}}), 1);
  EXPECT_EQ(ok("redis_publish", {{"connectionId", id_}, {"channel", key("nobody")}, {"message", "hi"}}), 0);
}

}  // namespace
}  // namespace quillmere::testing

namespace quillmere::testing {
namespace {

// Every command that changes the server, on a connection stored read-only: each is refused with
// QUERY_010 and nothing reaches the server.
TEST_F(RedisCommandsTest, AReadOnlyConnectionRefusesEveryWritingCommand) {
  std::string base;
  QM_REQUIRE_TEST_SERVER(base, "QM_TEST_REDIS_URL");
  Json form = {{"name", prefix_ + "ro"},
               {"type", "redis"},
               {"config", redis_connection_config(base, kCommandsDatabase)},
               {"readOnly", true}};
  const std::string read_only = connect(form);
  // Seeded through the side connection, so each edit or removal below has a real target and a
  // write that slipped through would show.
  direct({"SET", key("s"), "v"});
  direct({"HSET", key("h"), "f", "v"});
  direct({"SADD", key("set"), "m"});
  direct({"ZADD", key("z"), "1", "m"});
  direct({"RPUSH", key("l"), "a", "b"});
  // The server generates the entry id for "*"; the redis_xdel call below needs it to name an
  // existing entry.
  const std::string stream_id = direct({"XADD", key("x"), "*", "f", "v"}).text;
  // Same arguments as on_key, but the connection id is set last, so every call built here goes to
  // the read-only connection.
  const auto on = [&](const std::string& name, Json extra = Json::object()) {
    Json args = on_key(name, std::move(extra));
    args["connectionId"] = read_only;
    return args;
  };
  // Each entry carries complete, valid arguments; otherwise an argument error could come first and
  // hide whether the read-only check works.
  const std::pair<const char*, Json> writes[] = {
      {"redis_delete_key", on("s")},
      {"redis_rename_key",
       {{"connectionId", read_only}, {"database", kDb}, {"oldKey", key("s")}, {"newKey", key("moved")}}},
      {"redis_set_ttl", on("s", {{"ttlSeconds", 5}})},
      {"redis_create_key", on("new", {{"payload", {{"kind", "string"}, {"value", "v"}}}})},
      {"redis_set_string", on("s", {{"value", "w"}})},
      {"redis_hset_field", on("h", {{"field", "f"}, {"value", "w"}})},
      {"redis_hdel_field", on("h", {{"field", "f"}})},
      {"redis_sadd", on("set", {{"member", "n"}})},
      {"redis_srem", on("set", {{"member", "m"}})},
      {"redis_zadd", on("z", {{"member", "m"}, {"score", 2}})},
      {"redis_zrem", on("z", {{"member", "m"}})},
      {"redis_lset_at", on("l", {{"index", 0}, {"value", "w"}})},
      {"redis_lpush", on("l", {{"value", "w"}})},
      {"redis_rpush", on("l", {{"value", "w"}})},
      {"redis_lpop", on("l")},
      {"redis_rpop", on("l")},
      {"redis_xadd", on("x", {{"fields", {{{"field", "g"}, {"value", "w"}}}}})},
      {"redis_xdel", on("x", {{"id", stream_id}})},
      {"redis_flush_database", {{"connectionId", read_only}, {"database", kDb}}},
      {"redis_publish", {{"connectionId", read_only}, {"channel", key("ch")}, {"message", "m"}}},
  };
  // Opened after the seeding, whose commands carry the same prefix and would otherwise count as
  // writes that got through.
  RedisMonitor monitor(url_);
  for (const auto& [command, args] : writes) {
    SCOPED_TRACE(command);
    const Json refused = fail(command, args);
    EXPECT_EQ(refused["code"], "QUERY_010");
    EXPECT_NE(refused["message"].get<std::string>().find("read-only mode"), std::string::npos);
  }
  // A flush carries no key and would not be found by the prefix; the values read back below would
  // be gone if it had run.
  EXPECT_TRUE(monitor.commands(prefix_, 1, std::chrono::milliseconds(300)).empty());
  EXPECT_EQ(direct({"GET", key("s")}).text, "v");
  EXPECT_EQ(direct({"HGET", key("h"), "f"}).text, "v");
  EXPECT_EQ(words({"SMEMBERS", key("set")}), std::vector<std::string>{"m"});
  EXPECT_EQ(direct({"ZSCORE", key("z"), "m"}).text, "1");
  EXPECT_EQ(words({"LRANGE", key("l"), "0", "-1"}), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(direct({"XLEN", key("x")}).integer, 1);
  // EXISTS with two keys returns how many of them exist, so 0 means neither the create nor the
  // rename took effect.
  EXPECT_EQ(direct({"EXISTS", key("new"), key("moved")}).integer, 0);
  // Reads still work.
  EXPECT_EQ(ok("redis_hscan_paged", on("h", {{"count", 10}}))["items"].size(), 1u);
}

}  // namespace
}  // namespace quillmere::testing
