#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "domain/database/query_canceller.h"
#include "providers/database/redis/redis_key_listing.h"
#include "redis_fixture.h"
#include "support/error/app_error.h"

namespace quillmere::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
const std::string kDb = std::to_string(kOwnDatabase);

std::string first_cell(const QueryResult& result) {
  const Json cell = result.rows.cell_json(0, 0);
  return cell.is_string() ? cell.get<std::string>() : cell.dump();
}

// Waits (bounded) until `client` (a CLIENT ID) is blocked in a command.
void wait_until_blocked(RedisConnection& side, std::int64_t client) {
  for (int i = 0; i < 300; ++i) {
    const RespValue info = side.command({"CLIENT", "LIST", "ID", std::to_string(client)});
    if (info.text.find("flags=b") != std::string::npos) return;
    std::this_thread::sleep_for(10ms);
  }
  ADD_FAILURE() << "client " << client << " never blocked";
}

// Tracking invalidations arrive as RESP3 push frames between replies: each command still gets
// its own reply, and the key scan after them reads a scan reply.
TEST_F(RedisProviderTest, PushFramesNeverAnswerACommand) {
  direct({"SET", key("a"), "A"});
  direct({"SET", key("b"), "B"});
  provider_->console_exec(kDb, "HELLO 3", {}, std::nullopt);
  provider_->console_exec(kDb, "CLIENT TRACKING ON", {}, std::nullopt);
  EXPECT_EQ(first_cell(provider_->console_exec(kDb, "GET " + key("a"), {}, std::nullopt)), "A");
  direct({"SET", key("a"), "A2"});
  EXPECT_EQ(first_cell(provider_->console_exec(kDb, "GET " + key("b"), {}, std::nullopt)), "B");
  EXPECT_EQ(first_cell(provider_->console_exec(kDb, "GET " + key("a"), {}, std::nullopt)), "A2");
  direct({"SET", key("a"), "A3"});
  // Walked to its end: other suites' keys in this database may fill a page without one of ours.
  std::size_t found = 0;
  std::optional<std::uint64_t> cursor = 0;
  for (int page = 0; cursor && page < 10000; ++page) {
    const RedisKeyPage keys = provider_->scan_keys_paged(kDb, key("*"), *cursor, 1000);
    found += keys.items.size();
    cursor = keys.next_cursor;
  }
  EXPECT_GE(found, 2u);
  EXPECT_EQ(first_cell(provider_->console_exec(kDb, "PING", {}, std::nullopt)), "PONG");
}

// While the console holds a MULTI open the server only queues: the editor and the browser are
// refused rather than reported done, and work again after EXEC.
TEST_F(RedisProviderTest, AnOpenConsoleMultiRefusesTheEditorUntilExec) {
  provider_->console_exec(kDb, "MULTI", {}, std::nullopt);
  EXPECT_EQ(first_cell(provider_->console_exec(kDb, "SET " + key("q") + " queued", {}, std::nullopt)),
            "QUEUED");
  const std::function<void()> refused[] = {
      [&] { provider_->set_string(kDb, key("s"), "v"); },
      [&] { provider_->hset_field(kDb, key("h"), "f", "v"); },
      [&] { provider_->delete_key(kDb, key("q")); },
      [&] { provider_->scan_keys_paged(kDb, key("*"), 0, 10); },
      [&] { provider_->console_exec(kDb, "KEYS_WITH_METADATA " + key("*"), {}, std::nullopt); },
      [&] { provider_->console_exec("3", "GET x", {}, std::nullopt); },
  };
  for (const auto& call : refused) {
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const AppError& error) {
      EXPECT_EQ(error.code(), "QUERY_001");
      EXPECT_NE(error.message().find("EXEC or DISCARD"), std::string::npos) << error.message();
    }
  }
  EXPECT_TRUE(provider_->ping());
  EXPECT_EQ(direct({"EXISTS", key("s"), key("h")}).integer, 0);
  provider_->console_exec(kDb, "EXEC", {}, std::nullopt);
  EXPECT_EQ(direct({"GET", key("q")}).text, "queued");
  provider_->set_string(kDb, key("s"), "v");
  EXPECT_EQ(direct({"GET", key("s")}).text, "v");

  provider_->console_exec(kDb, "MULTI", {}, std::nullopt);
  provider_->console_exec(kDb, "DISCARD", {}, std::nullopt);
  provider_->hset_field(kDb, key("h"), "f", "v");
  EXPECT_EQ(direct({"HGET", key("h"), "f"}).text, "v");
}

// The canceller stops a blocked command without the provider's lock, at once, and the next
// command runs on a fresh connection.
TEST_F(RedisProviderTest, CancelEndsABlockedPopAtOnceAndTheNextCommandWorks) {
  const std::shared_ptr<QueryCanceller> canceller = provider_->query_canceller();
  ASSERT_TRUE(canceller);
  EXPECT_EQ(canceller->cancel("nothing-runs").outcome, CancelOutcome::NotTracked);
  const std::int64_t client =
      provider_->console_exec(kDb, "CLIENT ID", {}, std::nullopt).rows.cell_json(0, 0);
  auto blocked = std::async(std::launch::async, [&] {
    return provider_->console_exec(kDb, "BLPOP " + key("never") + " 0", {}, std::nullopt, QueryId("pop"));
  });
  wait_until_blocked(*side_, client);
  const auto asked = Clock::now();
  EXPECT_EQ(canceller->cancel("other").outcome, CancelOutcome::NotTracked);
  EXPECT_EQ(canceller->cancel("pop").outcome, CancelOutcome::Requested);
  ASSERT_EQ(blocked.wait_for(5s), std::future_status::ready);
  EXPECT_LT(Clock::now() - asked, 1s);
  try {
    blocked.get();
    ADD_FAILURE() << "no error";
  } catch (const AppError& error) {
    EXPECT_EQ(error.code(), "QUERY_002");
  }
  EXPECT_EQ(first_cell(provider_->console_exec(kDb, "PING", {}, std::nullopt)), "PONG");

  // A cancel that comes before its statement starts (after the caller's last check) still ends it.
  EXPECT_EQ(canceller->cancel("early").outcome, CancelOutcome::NotTracked);
  const auto started = Clock::now();
  try {
    provider_->console_exec(kDb, "BLPOP " + key("never") + " 0", {}, std::nullopt, QueryId("early"));
    ADD_FAILURE() << "no error";
  } catch (const AppError& error) {
    EXPECT_EQ(error.code(), "QUERY_002");
  }
  EXPECT_LT(Clock::now() - started, 1s);
  // Only that id: the next statement under another id runs.
  EXPECT_EQ(canceller->cancel("stale").outcome, CancelOutcome::NotTracked);
  EXPECT_EQ(first_cell(provider_->console_exec(kDb, "PING", {}, std::nullopt, QueryId("fresh"))), "PONG");
  EXPECT_EQ(first_cell(provider_->console_exec(kDb, "PING", {}, std::nullopt, QueryId("stale"))), "PONG");
  direct({"RPUSH", key("never"), "late"});
  // The cancelled pop is gone from the server: the element stays.
  EXPECT_EQ(direct({"LLEN", key("never")}).integer, 1);
}

// A blocking command waits by its own timeout, beyond the deadline of the core's own commands.
TEST_F(RedisProviderTest, ABlockingCommandWaitsItsOwnTimeoutPastTheReplyDeadline) {
  ProviderConnectionConfig config;
  config.server_reply_deadline = 200ms;
  const auto provider = connect(url_, config);
  const auto started = Clock::now();
  const QueryResult result = provider->console_exec(kDb, "BLPOP " + key("empty") + " 1", {}, std::nullopt);
  EXPECT_GE(Clock::now() - started, 900ms);
  EXPECT_EQ(result.rows.cell_json(0, 0), nullptr);
  EXPECT_EQ(first_cell(provider->console_exec(kDb, "PING", {}, std::nullopt)), "PONG");
}

// Names that are not UTF-8 list in a reversible form that every key command takes back.
TEST_F(RedisProviderTest, BinaryKeyNamesListApartAndAreEditedByTheirShownName) {
  const std::string fe = key("k:\xfe\xff");
  const std::string ff = key("k:\xff\xfe");
  direct({"SET", fe, "one"});
  direct({"SET", ff, "two"});
  // A UTF-8 name that itself begins with "binary:" is shown encoded too, so no shown name is
  // ambiguous.
  const std::string lookalike = "binary:" + key("plain");
  direct({"SET", lookalike, "three"});
  const RedisKeyPage page = provider_->scan_keys_paged(kDb, "*" + key("*"), 0, 100000);
  std::map<std::string, std::string> shown;
  for (const RedisKeyItem& item : page.items) shown[item.name] = item.key_type;
  ASSERT_EQ(shown.size(), 3u);
  std::vector<std::string> names;
  for (const auto& [name, type] : shown) {
    EXPECT_TRUE(name.starts_with("binary:")) << name;
    names.push_back(name);
  }
  // Each shown name reads and deletes exactly its own key.
  for (const std::string& name : names) {
    const RedisKeyValue value = provider_->read_key(kDb, name, 1 << 20);
    EXPECT_EQ(value.type, "string");
  }
  std::int64_t left = 3;
  for (const std::string& name : names) {
    EXPECT_EQ(direct({"EXISTS", fe, ff, lookalike}).integer, left);
    provider_->delete_key(kDb, name);
    EXPECT_EQ(direct({"EXISTS", fe, ff, lookalike}).integer, --left);
  }
  direct({"SET", fe, "again"});
  const QueryResult listing =
      provider_->console_exec(kDb, "KEYS_WITH_METADATA " + key("*"), {}, std::nullopt);
  ASSERT_EQ(listing.rows.size(), 1u);
  provider_->delete_key(kDb, listing.rows.cell_json(0, 0).get<std::string>());
  EXPECT_EQ(direct({"EXISTS", fe}).integer, 0);
}

// A member longer than a value preview comes whole, so the edits given it act on that member.
TEST_F(RedisProviderTest, LongMembersComeWholeAndEditsActOnThem) {
  const std::string long_member(10000, 'm');
  direct({"SADD", key("set"), long_member, "short"});
  direct({"ZADD", key("z"), "1", long_member});
  const auto members = provider_->sscan_paged(kDb, key("set"), 0, 100).items;
  ASSERT_EQ(members.size(), 2u);
  const std::string shown = members[0].size() > members[1].size() ? members[0] : members[1];
  EXPECT_EQ(shown, long_member);
  provider_->srem(kDb, key("set"), shown);
  EXPECT_EQ(direct({"SCARD", key("set")}).integer, 1);

  const auto entries = provider_->zrange_paged(kDb, key("z"), 0, 10).items;
  ASSERT_EQ(entries.size(), 1u);
  provider_->zadd(kDb, key("z"), entries[0].member, 5);
  EXPECT_EQ(direct({"ZCARD", key("z")}).integer, 1);
  EXPECT_EQ(direct({"ZSCORE", key("z"), long_member}).text, "5");
}

// A listing whose SCAN steps end before the keyspace does says so instead of answering short.
TEST_F(RedisProviderTest, AKeyListingCutShortByItsScanStepsSaysSo) {
  RespCommand mset{"MSET"};
  for (int i = 0; i < 7000; ++i) {
    mset.push_back(key("bulk:" + std::to_string(i)));
    mset.push_back("v");
  }
  direct(mset);
  const QueryResult sparse =
      provider_->console_exec(kDb, "KEYS_WITH_METADATA " + key("none:*") + " 20", {}, std::nullopt);
  EXPECT_EQ(sparse.rows.size(), 0u);
  ASSERT_EQ(sparse.warnings.size(), 1u);
  EXPECT_TRUE(sparse.warnings[0].starts_with("truncated: the key scan stopped after 50 SCAN calls"))
      << sparse.warnings[0];
  const QueryResult full =
      provider_->console_exec(kDb, "KEYS_WITH_METADATA " + key("bulk:*") + " 20", {}, std::nullopt);
  EXPECT_EQ(full.rows.size(), 20u);
  EXPECT_TRUE(full.warnings.empty());
}

// QUIT and RESET would end or reset the connection every operation shares.
TEST_F(RedisProviderTest, QuitAndResetAreRefusedAndTheConnectionStays) {
  provider_->console_exec(kDb, "SELECT " + kDb, {}, std::nullopt);
  for (const char* line : {"QUIT", "reset"}) {
    SCOPED_TRACE(line);
    try {
      provider_->console_exec(kDb, line, {}, std::nullopt);
      ADD_FAILURE() << "no error";
    } catch (const AppError& error) {
      EXPECT_EQ(error.code(), "QUERY_001");
    }
  }
  direct({"SET", key("still"), "here"});
  EXPECT_EQ(first_cell(provider_->execute_read("GET " + key("still"), {})), "here");
}

}  // namespace
}  // namespace quillmere::testing
