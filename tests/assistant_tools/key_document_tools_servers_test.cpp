#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "providers/database/redis/resp/redis_client.h"
#include "providers/database/redis/resp/redis_connection.h"
#include "providers/database/redis/resp/redis_url.h"
#include "support/crypto/uuid.h"
#include "support/test_servers.h"
#include "tool_servers.h"

namespace quillmere::testing {
namespace {

Json ok_json(const ToolOutcome& outcome) {
  const auto* json = std::get_if<ToolResultJson>(&outcome.content);
  EXPECT_FALSE(outcome.is_error) << (json ? json->value.dump()
                                          : std::get<ToolResultText>(outcome.content).text);
  return json ? json->value : Json(nullptr);
}

std::string error_text(const ToolOutcome& outcome) {
  EXPECT_TRUE(outcome.is_error);
  const auto* text = std::get_if<ToolResultText>(&outcome.content);
  return text ? text->text : std::string();
}

// The Redis tools against the local Redis, in databases 9 and 10 (this suite's) under a key prefix
// of each test's own; keys are deleted afterwards and no database is flushed.

class RedisToolsTest : public ToolServersTest {
 protected:
  void SetUp() override {
    std::string url;
    QM_REQUIRE_TEST_SERVER(url, "QM_TEST_REDIS_URL");
    base_url_ = url;
    const RedisEndpoint parsed = parse_redis_url(url);
    Json config = {{"type", "redis"}, {"host", parsed.host}, {"port", parsed.port}, {"options", options()}};
    if (parsed.password) config["auth"] = {{"type", "password"}, {"password", *parsed.password}};
    prefix_ = "qm-tools:" + random_uuid_v4().substr(0, 8) + ":";
    id_ = connect({{"name", prefix_}, {"type", "redis"}, {"config", config}});
    for (int i = 0; i < 30; ++i)
      execute(id_, "SET " + prefix_ + "s" + std::to_string(i) + " v" + std::to_string(i));
    execute(id_, "SET " + prefix_ + "ttl 1 EX 600");
    execute(id_, "RPUSH " + prefix_ + "list a b c");
    execute(id_, "HSET " + prefix_ + "hash name ada lang c");
    execute(id_, "ZADD " + prefix_ + "zset 1 one 2.5 two");
    context_ = context_for(id_, "db" + std::to_string(database()), DatabaseType::Redis);
  }
  virtual int database() const { return 9; }
  virtual Json options() const { return {{"db", database()}}; }
  void TearDown() override {
    if (id_.empty()) return;
    for (const char* key : {"ttl", "list", "hash", "zset"}) execute(id_, "DEL " + prefix_ + key);
    for (int i = 0; i < 30; ++i) execute(id_, "DEL " + prefix_ + "s" + std::to_string(i));
  }

  std::string base_url_;
  std::string prefix_;
  std::string id_;
  std::shared_ptr<const ToolContext> context_;
};

TEST_F(RedisToolsTest, ListKeysWalksTheScanToItsEndByCursor) {
  std::set<std::string> names;
  Json input = {{"pattern", prefix_ + "*"}, {"limit", 7}};
  bool ended = false;
  // SCAN may repeat a key and pages vary in size; the walk is bounded by the keyspace.
  for (int page = 0; page < 10000 && !ended; ++page) {
    const Json result = ok_json(run(*context_, "list_keys", input));
    ASSERT_EQ(result["limit"], 7);
    for (const Json& key : result["keys"]) {
      names.insert(key["name"].get<std::string>());
      if (key["name"] == prefix_ + "ttl") {
        EXPECT_EQ(key["key_type"], "string");
        EXPECT_GT(key["ttl_seconds"].get<std::int64_t>(), 0);
      } else {
        EXPECT_FALSE(key.contains("ttl_seconds")) << key.dump();
      }
    }
    ended = result["nextCursor"].is_null();
    if (!ended) input["cursor"] = "+" + result["nextCursor"].get<std::string>();
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(names.size(), 34u);

  // Without arguments: every key of the database, from the start.
  const Json all = ok_json(run(*context_, "list_keys", nullptr));
  EXPECT_EQ(all["pattern"], "*");
  EXPECT_EQ(all["limit"], 50);
}

TEST_F(RedisToolsTest, GetKeyReadsEachTypeWhole) {
  const struct {
    std::string key;
    std::string dump;
  } cases[] = {
      {"s3", R"({"key":"K","key_type":"string","value":"v3"})"},
      {"list", R"({"key":"K","key_type":"list","value":["a","b","c"]})"},
      {"hash", R"({"key":"K","key_type":"hash","value":{"name":"ada","lang":"c"}})"},
      {"missing", R"({"key":"K","key_type":"none","value":null})"},
  };
  for (const auto& c : cases) {
    const std::string key = prefix_ + c.key;
    std::string expected = c.dump;
    expected.replace(expected.find("K"), 1, key);
    Json result = ok_json(run(*context_, "get_key", {{"key", key}}));
    if (c.key == "hash") {
      // HGETALL gives no fixed order.
      EXPECT_EQ(result["value"].size(), 2u);
      result["value"] = {{"name", result["value"]["name"]}, {"lang", result["value"]["lang"]}};
    }
    EXPECT_EQ(result.dump(), expected);
  }
  EXPECT_EQ(ok_json(run(*context_, "get_key", {{"key", prefix_ + "zset"}}))["key_type"], "zset");
  EXPECT_EQ(error_text(run(*context_, "get_key", {{"key", prefix_ + "a\tb"}})),
            "key must not contain whitespace or control characters (got \"" + prefix_ + "a\\tb\")");
}

TEST_F(RedisToolsTest, TheKeyToolsAnswerForAnotherKindOfConnection) {
  // A Redis port over a connection that is no Redis connection: the services refuse it.
  const auto services_context = context_for(id_, "db" + std::to_string(database()), DatabaseType::Redis);
  const std::string sqlite = connect_sqlite((dir_.path() / "other.db").string());
  ToolContext wrong = *services_context;
  wrong.connection_id = sqlite;
  EXPECT_EQ(error_text(run(wrong, "get_key", {{"key", "k"}})),
            "get_key failed [SCHEMA_011]: read_key is only available for Redis connections");
  EXPECT_EQ(error_text(run(wrong, "list_keys", Json::object())),
            "list_keys failed [SCHEMA_011]: scan_keys_paged is only available for Redis connections");
}

// A connection that takes no reply and no value over 256 KiB: a read of a whole 8 MiB value fails.
class RedisLargeValueTest : public RedisToolsTest {
 protected:
  Json options() const override {
    return {{"db", database()}, {"maxValueBytes", 256 << 10}, {"maxResultBytes", 256 << 10}};
  }
  void TearDown() override {
    RedisToolsTest::TearDown();
    if (id_.empty()) return;  // skipped: no server
    for (const char* key : {"big-string", "big-list", "big-set", "big-hash", "big-zset", "big-utf8"})
      side().command({"DEL", prefix_ + key});
  }
  RedisConnection& side() {
    if (!side_) {
      side_ = RedisClient(base_url_.substr(0, base_url_.rfind('/')) + "/" + std::to_string(database()),
                          std::nullopt)
                  .connect(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    }
    return *side_;
  }
  // `count` elements of about 80 bytes each, sent in commands of 1000.
  void fill(const std::string& command, const std::string& key, int count, bool pairs) {
    for (int start = 0; start < count; start += 1000) {
      RespCommand args{command, prefix_ + key};
      for (int i = start; i < start + 1000 && i < count; ++i) {
        const std::string element = "element-" + std::to_string(i) + std::string(64, 'e');
        if (pairs) args.push_back(command == "ZADD" ? std::to_string(i) : "field-" + std::to_string(i));
        args.push_back(element);
      }
      side().command(args);
    }
  }

  std::unique_ptr<RedisConnection> side_;
};

TEST_F(RedisLargeValueTest, GetKeyReadsOnlyWhatTheCutKeeps) {
  constexpr int kElements = 100000;  // about 8 MiB of element text per key
  side().command({"SET", prefix_ + "big-string", std::string(8 << 20, 's')});
  // One byte, then two-byte characters: the read's byte bound falls inside one.
  std::string accented = "x";
  for (int i = 0; i < 40000; ++i) accented += "\xC3\xA9";
  side().command({"SET", prefix_ + "big-utf8", accented});
  fill("RPUSH", "big-list", kElements, false);
  fill("SADD", "big-set", kElements, false);
  fill("HSET", "big-hash", kElements, true);
  fill("ZADD", "big-zset", kElements, true);

  const struct {
    std::string key;
    std::string type;
    std::uint64_t total;
  } cases[] = {
      {"big-string", "string", 8u << 20}, {"big-utf8", "string", accented.size()},
      {"big-list", "list", kElements},    {"big-set", "set", kElements},
      {"big-hash", "hash", kElements},    {"big-zset", "zset", kElements},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const Json result = ok_json(run(*context_, "get_key", {{"key", prefix_ + c.key}}));
    // What was read, before any shaping: about the cut, never the whole value.
    const std::uint64_t read = result.contains("size_truncation")
                                   ? result["size_truncation"]["original_bytes"].get<std::uint64_t>()
                                   : result.dump().size();
    EXPECT_LE(read, 40u << 10);
    EXPECT_GE(read, 30u << 10);
    if (result.contains("preview")) {
      // A string or a hash: a text prefix of the result, which names the whole length first.
      const std::string preview = result["preview"].get<std::string>();
      EXPECT_LE(preview.size(), 32512u);
      EXPECT_NE(preview.find(R"("key_type":")" + c.type + R"(","total_length":)" + std::to_string(c.total)),
                std::string::npos)
          << preview.substr(0, 200);
    } else {
      Json shaped = result;
      shaped.erase("size_truncation");
      EXPECT_LE(shaped.dump().size(), 32768u);
      EXPECT_EQ(result["key_type"], c.type);
      EXPECT_EQ(result["total_length"], c.total);
      const Json& first = result["value"][0];
      if (c.type == "zset") {
        EXPECT_EQ(first["member"], "element-0" + std::string(64, 'e'));
        EXPECT_EQ(first["score"], "0");
      } else if (c.type == "list") {
        EXPECT_EQ(first, "element-0" + std::string(64, 'e'));
      }
    }
  }

  // A value within the cut is read whole and names no length.
  side().command({"SET", prefix_ + "big-string", std::string(20000, 's')});
  const Json small = ok_json(run(*context_, "get_key", {{"key", prefix_ + "big-string"}}));
  EXPECT_EQ(small["value"], std::string(20000, 's'));
  EXPECT_FALSE(small.contains("total_length"));
  EXPECT_FALSE(small.contains("size_truncation"));
}

// Database 15, its own. Redis reads a list element only whole: one far larger than the cut (and
// than the connection's value cap) is cut on the server, by a script; a user who may not run
// scripts gets whole elements, bounded by the value cap alone.
class RedisHugeElementTest : public RedisLargeValueTest {
 protected:
  int database() const override { return 15; }
  void TearDown() override {
    RedisLargeValueTest::TearDown();
    if (id_.empty()) return;  // skipped: no server
    for (const char* key : {"one-huge", "huge-between"}) side().command({"DEL", prefix_ + key});
    if (!acl_user_.empty()) side().command({"ACL", "DELUSER", acl_user_});
  }
  std::string acl_user_;
};

TEST_F(RedisHugeElementTest, GetKeyReadsTheCutOfAHugeListElement) {
  std::string accented;  // two-byte characters: the byte bound falls inside one
  for (int i = 0; i < (4 << 20); ++i) accented += "\xC3\xA9";
  side().command({"RPUSH", prefix_ + "one-huge", std::string(8 << 20, 'l')});
  side().command({"RPUSH", prefix_ + "huge-between", "first", accented, "last"});
  const struct {
    std::string key;
    std::size_t elements;
    std::uint64_t total;
  } cases[] = {{"one-huge", 1, 1}, {"huge-between", 2, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // What the tool's port read, before the tool shapes it for the model.
    const KeyValue read = context_->redis->read_key(id_, "db15", prefix_ + c.key);
    EXPECT_EQ(read.key_type, "list");
    EXPECT_EQ(read.total_length, c.total);
    ASSERT_EQ(read.value.size(), c.elements) << read.value.dump().substr(0, 200);
    const std::string last = read.value.back().get<std::string>();
    EXPECT_LE(read.value.dump().size(), (32u << 10) + 16);  // the cut, and the JSON around it
    EXPECT_GE(last.size(), 30000u);
    const std::string whole = c.elements == 1 ? std::string(8 << 20, 'l') : accented;
    EXPECT_EQ(whole.compare(0, last.size(), last), 0) << "a start of the element, on a character boundary";
    if (c.elements == 2) {
      EXPECT_EQ(read.value[0], "first");
    }
    // The tool's answer names the whole length before the value.
    const Json result = ok_json(run(*context_, "get_key", {{"key", prefix_ + c.key}}));
    const std::string shown =
        result.contains("preview") ? result["preview"].get<std::string>() : result.dump();
    EXPECT_NE(shown.find(R"("key_type":"list","total_length":)" + std::to_string(c.total)), std::string::npos)
        << shown.substr(0, 200);
  }

  // Without scripting the elements come whole: a small list reads as before, a huge element is
  // refused by the value cap.
  acl_user_ = "qm_noscript_" + prefix_.substr(9, 8);
  side().command(
      {"ACL", "SETUSER", acl_user_, "reset", "on", ">qm-noscript", "~*", "&*", "+@all", "-@scripting"});
  const RedisEndpoint parsed = parse_redis_url(base_url_);
  Json config = {{"type", "redis"}, {"host", parsed.host}, {"port", parsed.port}, {"options", options()}};
  config["auth"] = {{"type", "password"}, {"username", acl_user_}, {"password", "qm-noscript"}};
  const std::string plain = connect({{"name", acl_user_}, {"type", "redis"}, {"config", config}});
  const auto plain_context = context_for(plain, "db15", DatabaseType::Redis);
  EXPECT_EQ(ok_json(run(*plain_context, "get_key", {{"key", prefix_ + "list"}}))["value"],
            Json::parse(R"(["a","b","c"])"));
  const std::string refused = error_text(run(*plain_context, "get_key", {{"key", prefix_ + "one-huge"}}));
  EXPECT_NE(refused.find("Redis value is larger than the connection's value cap (262144 bytes)"),
            std::string::npos)
      << refused;
}

// Its own database: cutting the connections there touches no other test's.
class RedisLostConnectionTest : public RedisToolsTest {
 protected:
  int database() const override { return 10; }
};

TEST_F(RedisLostConnectionTest, AKeyReadOnAKilledConnectionMarksItLost) {
  ASSERT_FALSE(ok_json(run(*context_, "get_key", {{"key", prefix_ + "s1"}})).is_null());
  const auto side = RedisClient(base_url_.substr(0, base_url_.rfind('/')) + "/10", std::nullopt)
                        .connect(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  const std::string own = std::to_string(side->command({"CLIENT", "ID"}).integer);
  std::istringstream lines(side->command({"CLIENT", "LIST", "TYPE", "normal"}).text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" db=10 ") == std::string::npos) continue;
    const std::string id = line.substr(3, line.find(' ') - 3);
    if (id != own) side->command({"CLIENT", "KILL", "ID", id});
  }
  EXPECT_EQ(
      error_text(run(*context_, "get_key", {{"key", prefix_ + "s1"}})),
      "get_key failed [CONN_011]: Connection lost \xE2\x80\x94 the Redis server is unreachable (the server "
      "closed the connection (unexpected end of stream))");
  bool status_error = false;
  for (const RecordedEvent& event : app_.window().events()) {
    if (event.name == "conn://status" && event.payload.dump().find("error") != std::string::npos)
      status_error = true;
  }
  EXPECT_TRUE(status_error) << "the connection is marked lost";
  EXPECT_EQ(ok_json(run(*context_, "get_key", {{"key", prefix_ + "s1"}}))["value"], "v1") << "and recovers";
}

// The MongoDB tools against the shared MongoDB peer, in collections of each test's own.
class MongoToolsTest : public ToolServersTest {
 protected:
  void SetUp() override {
    std::string url;
    QM_REQUIRE_TEST_SERVER(url, "QM_TEST_MONGO_URL");
    suffix_ = std::to_string(::getpid()) + "_" + random_uuid_v4().substr(0, 8);
    id_ = connect({{"name", "mongo " + suffix_},
                   {"type", "mongodb"},
                   {"config", {{"type", "mongodb"}, {"connectionString", url}}}});
    execute(id_, "db.users_" + suffix_ +
                     R"(.insertMany([{n: 1, name: "ada"}, {n: 2, name: "bob"}, {n: 3, name: "cy"}]))");
    execute(id_, R"(db.getCollection("orders-)" + suffix_ + R"(").insertOne({total: 5}))");
    context_ = context_for(id_, "qm", DatabaseType::Mongodb);
  }
  void TearDown() override {
    if (id_.empty()) return;
    execute(id_, "db.users_" + suffix_ + ".drop()");
    execute(id_, R"(db.getCollection("orders-)" + suffix_ + R"(").drop())");
  }

  std::string suffix_;
  std::string id_;
  std::shared_ptr<const ToolContext> context_;
};

TEST_F(MongoToolsTest, CollectionsSamplesAndFinds) {
  const Json collections = ok_json(run(*context_, "list_collections", Json::array()));
  const auto& names = collections["collections"];
  EXPECT_NE(std::find(names.begin(), names.end(), "users_" + suffix_), names.end()) << names.dump();
  EXPECT_NE(std::find(names.begin(), names.end(), "orders-" + suffix_), names.end()) << names.dump();

  const Json sample =
      ok_json(run(*context_, "sample_documents", {{"collection", "users_" + suffix_}, {"sample_size", 2}}));
  EXPECT_EQ(sample["sample_size"], 2);
  EXPECT_EQ(sample["returned"], 2);
  EXPECT_TRUE(sample["documents"][0].contains("name")) << sample.dump();

  const Json found = ok_json(run(*context_, "find_documents",
                                 {{"collection", "users_" + suffix_},
                                  {"filter", {{"n", {{"$gte", 2}}}}},
                                  {"projection", {{"name", 1}, {"_id", 0}}},
                                  {"limit", 5}}));
  EXPECT_EQ(found["returned"], 2) << found.dump();
  // A one-field projection still answers documents holding that field.
  EXPECT_EQ(found["documents"].dump(), R"([{"name":"bob"},{"name":"cy"}])");

  // A name with a hyphen is no expression: it is addressed by getCollection.
  const Json hyphen = ok_json(
      run(*context_, "find_documents", {{"collection", "orders-" + suffix_}, {"filter", Json::object()}}));
  EXPECT_EQ(hyphen["returned"], 1) << hyphen.dump();
  EXPECT_EQ(error_text(run(*context_, "find_documents",
                           {{"collection", "system.users"}, {"filter", Json::object()}})),
            "collection must not target a system.* namespace");
}

TEST_F(MongoToolsTest, TheToolsReadTheTurnsDatabase) {
  // The same collection name in the connection's database (three documents) and in another one
  // (one), written there through a connection of its own.
  std::string url;
  QM_REQUIRE_TEST_SERVER(url, "QM_TEST_MONGO_URL");
  const std::string other = "qm_other_" + suffix_;
  const std::string there = connect(
      {{"name", "mongo " + other},
       {"type", "mongodb"},
       {"config", {{"type", "mongodb"}, {"connectionString", url.substr(0, url.rfind('/') + 1) + other}}}});
  execute(there, "db.users_" + suffix_ + R"(.insertOne({n: 9, name: "zed"}))");

  const struct {
    std::optional<std::string> database;
    std::string names;
  } cases[] = {
      {other, R"([{"name":"zed"}])"},
      {"qm", R"([{"name":"ada"},{"name":"bob"},{"name":"cy"}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.database.value_or("none"));
    const auto context = context_for(id_, c.database, DatabaseType::Mongodb);
    const Json found = ok_json(run(*context, "find_documents",
                                   {{"collection", "users_" + suffix_},
                                    {"filter", Json::object()},
                                    {"projection", {{"name", 1}, {"_id", 0}}}}));
    EXPECT_EQ(found["documents"].dump(), c.names);
    const Json sample =
        ok_json(run(*context, "sample_documents", {{"collection", "users_" + suffix_}, {"sample_size", 5}}));
    EXPECT_EQ(sample["returned"], Json::parse(c.names).size());
    const Json collections = ok_json(run(*context, "list_collections", Json::object()));
    const auto& names = collections["collections"];
    EXPECT_EQ(std::find(names.begin(), names.end(), "orders-" + suffix_) != names.end(), c.database == "qm")
        << names.dump();
  }
  // The user's own commands still run in the connection's database.
  EXPECT_EQ(execute(id_, "db.users_" + suffix_ + ".find({})")["rows"].size(), 3u);
  execute(there, "db.dropDatabase()");
}

}  // namespace
}  // namespace quillmere::testing
