/*
 * Exercises the Redis provider's key-level calls against a live server. The tests seed or inspect
 * data with raw commands sent through `direct`, call the provider, and compare either the returned
 * values or the commands a RedisMonitor captured. State carries on inside a test, so later checks
 * lean on keys written earlier: the list filled for paging is reused to provoke WRONGTYPE, and the
 * sorted set to check the full read.
 */
#include <gtest/gtest.h>

#include "domain/database/database_info.h"
#include "domain/database/table_info.h"
#include "domain/database/table_structure.h"
#include "redis_fixture.h"
#include "support/expect_app_error.h"

namespace quillmere::testing {
namespace {

using Words = std::vector<std::string>;

TEST_F(RedisProviderTest, ReadsValuePages) {
  const std::string db = std::to_string(kOwnDatabase);
  direct({"HSET", key("h"), "big", std::string(10000, 'a'), "small", "b"});
  const auto hash = provider_->hscan_paged(db, key("h"), 0, 10);
  EXPECT_EQ(hash.total, 2u);
  EXPECT_FALSE(hash.has_more);
  ASSERT_EQ(hash.items.size(), 2u);
  // Fields come back in no promised order, so the entry is looked up by name. The expected 8227
  // works out as 8192 kept bytes plus the 35-byte note "…[truncated, 8192 of 10000 bytes]", whose
  // ellipsis takes 3 bytes in UTF-8.
  for (const RedisHashEntry& entry : hash.items) {
    if (entry.field == "big") {
      EXPECT_EQ(entry.size, 8227u);  // the capped text with its note
    }
  }

  RespCommand push{"RPUSH", key("l")};
  for (int i = 0; i < 5; ++i) push.push_back("v" + std::to_string(i));
  direct(push);
  const auto first = provider_->lrange_paged(db, key("l"), 0, 2);
  EXPECT_EQ(first.next, 2u);
  EXPECT_TRUE(first.has_more);
  // Offset 4 of 5 elements leaves one, though two were asked for; its index counts from the head
  // of the list, not from the page.
  const auto last = provider_->lrange_paged(db, key("l"), 4, 2);
  ASSERT_EQ(last.items.size(), 1u);
  EXPECT_EQ(last.items[0].index, 4u);
  EXPECT_FALSE(last.has_more);

  direct({"ZADD", key("z"), "1", "a", "inf", "b"});
  const auto zset = provider_->zrange_paged(db, key("z"), 0, 10);
  ASSERT_EQ(zset.items.size(), 2u);
  EXPECT_TRUE(std::isinf(zset.items[1].score));
  expect_app_error([&] { provider_->zrange_paged(db, key("l"), 0, 10); }, AppErrorKind::QUERY_001,
                   "ZRANGE failed: WRONGTYPE Operation against a key holding the wrong kind of value");

  // Server-assigned ids rise, so 45 entries read newest first split into 20, 20 and 5. A cursor
  // that included its own entry would repeat one at each boundary and leave 7 on the last page.
  for (int i = 0; i < 45; ++i) direct({"XADD", key("s"), "*", "n", std::to_string(i)});
  const auto newest = provider_->xrevrange_paged(db, key("s"), std::nullopt, 20);
  ASSERT_EQ(newest.items.size(), 20u);
  ASSERT_TRUE(newest.next_cursor);
  const auto older = provider_->xrevrange_paged(db, key("s"), newest.next_cursor, 20);
  ASSERT_EQ(older.items.size(), 20u);
  EXPECT_NE(older.items[0].id, newest.items.back().id);
  const auto oldest = provider_->xrevrange_paged(db, key("s"), older.next_cursor, 20);
  EXPECT_EQ(oldest.items.size(), 5u);
  EXPECT_FALSE(oldest.next_cursor);

  const auto missing = provider_->sscan_paged(db, key("none"), 0, 10);
  EXPECT_TRUE(missing.items.empty());
  EXPECT_EQ(missing.total, 0u);
  const RedisKeyValue none = provider_->read_key(db, key("none"), 1 << 20);
  EXPECT_EQ(none.type, "none");
  EXPECT_TRUE(none.value.is_null());
  // The scores are strings here: JSON has no number for infinity, so a numeric score could not
  // carry "inf".
  EXPECT_EQ(provider_->read_key(db, key("z"), 1 << 20).value.dump(),
            R"([{"member":"a","score":"1"},{"member":"b","score":"inf"}])");
}

TEST_F(RedisProviderTest, CreatesKeysWithTheirExpiryInOneBlock) {
  const std::string db = std::to_string(kOwnDatabase);
  RedisMonitor monitor(url_);
  provider_->create_key(db, key("z"), RedisZsetPayload{{{"a", 1}, {"b", 2.5}}}, 60);
  const auto seen = monitor.commands(prefix_, 4);
  ASSERT_GE(seen.size(), 4u);
  // The first two captured commands are left unchecked; the write and its EXPIRE must come third
  // and fourth. MULTI and EXEC name no key, so a capture filtered by prefix does not count them.
  EXPECT_EQ(seen[2], (Words{"ZADD", key("z"), "1.0", "a", "2.5", "b"}));
  EXPECT_EQ(seen[3], (Words{"EXPIRE", key("z"), "60"}));
  EXPECT_GT(direct({"TTL", key("z")}).integer, 50);

  expect_app_error([&] { provider_->create_key(db, key("z"), RedisStringPayload{"x"}, std::nullopt); },
                   AppErrorKind::CONN_013, "Redis key '" + key("z") + "' already exists");
  expect_app_error([&] { provider_->create_key(db, key("empty"), RedisHashPayload{}, std::nullopt); },
                   AppErrorKind::QUERY_001, "Hash payload requires at least one field");
  // After a refusal the watch is gone: the next block on the shared connection is not aborted.
  provider_->create_key(db, key("s"), RedisStringPayload{"v"}, 0);
  // TTL answers -1 for a key that has no expiry. Had the 0 been passed on as EXPIRE 0, Redis would
  // have deleted the key and answered -2.
  EXPECT_EQ(direct({"TTL", key("s")}).integer, -1);
}

TEST_F(RedisProviderTest, EditsElements) {
  const std::string db = std::to_string(kOwnDatabase);
  RedisMonitor monitor(url_);
  provider_->set_ttl(db, key("missing"), std::nullopt);
  provider_->rpush(db, key("l"), "\xFF\x41");
  provider_->lpop(db, key("l"));  // the popped bytes are not UTF-8: still no failure
  provider_->lpop(db, key("l"));  // empty: nil
  provider_->zadd(db, key("z"), "m", 3);
  EXPECT_EQ(provider_->xadd(db, key("x"), {{"color", "red"}, {"size", "9"}}).find('-') != std::string::npos,
            true);
  // One captured command per call, in order: PERSIST, RPUSH, LPOP, LPOP, ZADD, XADD. That puts the
  // ZADD at index 4 and the XADD at 5.
  const auto seen = monitor.commands(prefix_, 6);
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0], (Words{"PERSIST", key("missing")}));
  EXPECT_EQ(seen[4], (Words{"ZADD", key("z"), "3.0", "m"}));
  EXPECT_EQ(seen[5], (Words{"XADD", key("x"), "*", "color", "red", "size", "9"}));
  // The database name "x" is invalid too, yet the error is about fields: the empty list is refused
  // before the name is parsed.
  expect_app_error([&] { provider_->xadd("x", key("x"), {}); }, AppErrorKind::QUERY_001,
                   "XADD requires at least one field");
  expect_app_error([&] { provider_->hset_field(db, key("z"), "f", "v"); }, AppErrorKind::QUERY_001,
                   "Redis command failed: WRONGTYPE Operation against a key holding the wrong kind of value");
  expect_app_error([&] { provider_->set_string("DB3", key("k"), "v"); }, AppErrorKind::QUERY_001,
                   "Invalid Redis database name: DB3");
}

TEST_F(RedisProviderTest, DescribesKeysAsTables) {
  direct({"SET", key("str"), "hello"});
  direct({"EXPIRE", key("str"), "60"});
  const TableInfo info = provider_->get_table_info(std::nullopt, key("str"));
  EXPECT_EQ(info.type, "STRING");
  // Redis rounds TTL to the nearest second, so the exact 60 holds while the call follows EXPIRE
  // within half a second.
  EXPECT_EQ(info.comment, "Type: string, TTL: 60 seconds");
  const TableStructure structure = provider_->get_table_structure(std::to_string(kOwnDatabase), key("str"));
  const auto& kv = std::get<KeyValueStructure>(structure.data);
  EXPECT_EQ(kv.key_info.length, 5);
  ASSERT_TRUE(kv.string_value);
  EXPECT_EQ(kv.string_value->preview, "hello");
  expect_app_error([&] { provider_->get_table_structure(std::to_string(kOwnDatabase), key("none")); },
                   AppErrorKind::QUERY_001, "Key '" + key("none") + "' does not exist");
  expect_app_error([&] { provider_->switch_database("300"); }, AppErrorKind::SCHEMA_003,
                   "Redis database must be a number (0-15)");
  expect_app_error([&] { provider_->create_database("16", std::nullopt); }, AppErrorKind::SCHEMA_003,
                   "Database number must be between 0 and 15");
  const auto databases = provider_->list_databases();
  ASSERT_GE(databases.size(), 12u);
  EXPECT_EQ(databases[11], "db11");
  const DatabaseInfo db_info = provider_->get_database_info("db11");
  EXPECT_EQ(db_info.name, "db11");
  EXPECT_NE(db_info.size, "0");
}

}  // namespace
}  // namespace quillmere::testing
