/*
 * Checks the path of typed command text through the provider: splitting into words, paging,
 * database choice, transactions, reply conversion and the key listing. Text goes in through
 * execute_read, execute_write or console_exec, and the outcome is read from three sides: the
 * returned rows or count, the exact words a RedisMonitor captured, and the stored data fetched
 * with `direct`. Between begin_transaction and commit_transaction writes are only queued, so their
 * errors surface at the commit.
 */
#include <gtest/gtest.h>

#include "providers/database/redis/redis_errors.h"
#include "redis_fixture.h"
#include "support/expect_app_error.h"
#include "support/test_servers.h"

namespace quillmere::testing {
namespace {

using Words = std::vector<std::string>;

TEST_F(RedisProviderTest, SendsQuotedWordsAsOneArgumentAlsoThroughATransaction) {
  RedisMonitor monitor(url_);
  const std::string k = key("greeting");
  EXPECT_EQ(provider_->execute_write("SET " + k + " \"hello world\"", {}), 1u);
  provider_->begin_transaction();
  // Inside the transaction the call answers 1, not the new length 3, because the RPUSH has not run
  // yet. The empty quoted word must still arrive as an argument of its own.
  EXPECT_EQ(provider_->execute_write("RPUSH " + key("list") + " \"a b\" \"\" c", {}), 1u);
  provider_->commit_transaction();
  const auto seen = monitor.commands(prefix_, 2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (Words{"SET", k, "hello world"}));
  EXPECT_EQ(seen[1], (Words{"RPUSH", key("list"), "a b", "", "c"}));
  EXPECT_EQ(direct({"LLEN", key("list")}).integer, 3);
}

TEST_F(RedisProviderTest, PagesAFullRangeRead) {
  RespCommand push{"RPUSH", key("l")};
  for (int i = 0; i < 200; ++i) push.push_back("v" + std::to_string(i));
  direct(push);
  RedisMonitor monitor(url_);
  // Limit 50 at offset 100 becomes the inclusive range 100 to 149 (100 + 50 - 1), so the whole
  // list is not fetched. The monitor starts after the push, which leaves the LRANGE as the first
  // captured command.
  const QueryResult page =
      provider_->execute_read_with_pagination("LRANGE " + key("l") + " 0 -1", {}, 50, 100);
  ASSERT_EQ(page.rows.size(), 50u);
  EXPECT_EQ(page.rows.cell_json(0, 0), "v100");
  const auto seen = monitor.commands(prefix_, 1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (Words{"LRANGE", key("l"), "100", "149"}));
}

TEST_F(RedisProviderTest, EditorStatementsStayInTheProvidersDatabase) {
  provider_->switch_database(std::to_string(kOwnDatabase));
  RedisMonitor monitor(url_);
  // This call names database 5 and accounts for the first two captured commands, which makes the
  // SET the third. The SET must still land in the provider's own database, where the GET finds it.
  provider_->hscan_paged("5", key("h"), 0, 10);
  provider_->execute_write("SET " + key("editor") + " 1", {});
  EXPECT_EQ(direct({"GET", key("editor")}).text, "1");
  const auto seen = monitor.commands(prefix_, 3);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2], (Words{"SET", key("editor"), "1"}));
  EXPECT_EQ(provider_->current_database(), std::to_string(kOwnDatabase));

  // An editor SELECT becomes the provider's database; a key browser call does not.
  provider_->execute_write("SELECT 12", {});
  EXPECT_EQ(provider_->current_database(), "12");
  provider_->console_exec(std::to_string(kOwnDatabase), "GET " + key("editor"), {}, std::nullopt);
  EXPECT_EQ(provider_->current_database(), "12");
  // Null, since this read runs in database 12 and the key was written in the other one; the
  // console call in between changed nothing for the editor.
  EXPECT_TRUE(provider_->execute_read("GET " + key("editor"), {}).rows.cell_json(0, 0).is_null());
}

TEST_F(RedisProviderTest, ATransactionWithAFailedCommandEndsAndAppliesTheRestOnce) {
  direct({"SET", key("text"), "abc"});
  provider_->begin_transaction();
  provider_->execute_write("INCR " + key("counter"), {});
  // INCR on "abc" is queued without complaint and fails only when EXEC runs it. Redis does not
  // undo the other commands, so the counter must be 1; a 2 would mean the block had been sent
  // twice.
  provider_->execute_write("INCR " + key("text"), {});
  provider_->execute_write("RPUSH " + key("log") + " x", {});
  try {
    provider_->commit_transaction();
    ADD_FAILURE() << "the commit succeeded";
  } catch (const AppError& error) {
    EXPECT_EQ(error.code(), "TX_003");
    EXPECT_NE(error.message().find("command 2 (INCR)"), std::string::npos) << error.message();
  }
  // EXEC has run, so the transaction is over despite the error and a second commit finds none.
  EXPECT_FALSE(provider_->is_in_transaction());
  expect_app_error([&] { provider_->commit_transaction(); }, AppErrorKind::TX_003,
                   "No transaction in progress");
  EXPECT_EQ(direct({"GET", key("counter")}).text, "1");
  EXPECT_EQ(direct({"LLEN", key("log")}).integer, 1);
}

TEST_F(RedisProviderTest, ATransactionRefusedWhileQueueingStaysOpenAndAppliesNothing) {
  provider_->begin_transaction();
  provider_->execute_write("SET " + key("a") + " 1", {});
  // Redis rejects the unknown command while queueing and then aborts EXEC as a whole. The call
  // itself does not throw, and the provider keeps the transaction open until a rollback.
  provider_->execute_write("NOSUCHCOMMAND " + key("a"), {});
  try {
    provider_->commit_transaction();
    ADD_FAILURE() << "the commit succeeded";
  } catch (const AppError& error) {
    EXPECT_EQ(error.code(), "TX_003");
    EXPECT_TRUE(error.message().starts_with("Failed to execute transaction: EXECABORT")) << error.message();
  }
  EXPECT_TRUE(provider_->is_in_transaction());
  EXPECT_EQ(direct({"EXISTS", key("a")}).integer, 0);
  provider_->rollback_transaction();
  expect_app_error([&] { provider_->rollback_transaction(); }, AppErrorKind::TX_004,
                   "No transaction in progress");
  // The bound parameter is sent as an extra word after the 1, which SET does not accept as an
  // option, so nothing is written.
  expect_app_error([&] { provider_->execute_write("SET a 1", {TypedParam{true}}); }, AppErrorKind::QUERY_004,
                   "Redis update failed: ERR syntax error");
}

TEST_F(RedisProviderTest, AnswersAffectedCountsAndConvertsReplies) {
  EXPECT_EQ(provider_->execute_write("INCRBY " + key("n") + " 5", {}), 5u);
  EXPECT_EQ(provider_->execute_write("DECRBY " + key("n") + " 9", {}), 0u);  // -4 affects nothing
  // 0xC3 opens a two-byte sequence but 0x28 cannot continue it, so the value is not UTF-8 and is
  // shown as base64: C3 28 encodes to "wyg=".
  direct({"SET", key("bin"), "\xC3\x28"});
  EXPECT_EQ(provider_->execute_read("GET " + key("bin"), {}).rows.cell_json(0, 0), "binary:wyg=");
  std::string script = "local t = 1 for i = 1, 100 do t = {t} end return t";
  const QueryResult nested = provider_->execute_read("EVAL \"" + script + "\" 0", {});
  Json cell = nested.rows.cell_json(0, 0);
  int depth = 0;
  while (cell.is_array()) {
    cell = Json(cell[0]);
    ++depth;
  }
  EXPECT_EQ(depth, 100);
  expect_app_error([&] { provider_->execute_read("   ", {}); }, AppErrorKind::QUERY_001, "Empty command");
  expect_app_error([&] { provider_->execute_read("NOSUCH", {}); }, AppErrorKind::QUERY_001,
                   "Redis query failed: ERR unknown command 'NOSUCH', with args beginning with: ");
  expect_app_error([&] { provider_->console_exec("two", "GET k", {}, std::nullopt); },
                   AppErrorKind::QUERY_001, "Invalid Redis database name: two");
  const auto unknown_db =
      expect_app_error([&] { provider_->console_exec("db99", "GET k", {}, std::nullopt); },
                       AppErrorKind::QUERY_001, "ERR DB index is out of range");
  ASSERT_TRUE(unknown_db);
  EXPECT_EQ(unknown_db->detail("op"), "SELECT 99");
}

TEST_F(RedisProviderTest, KeepsTheSharedConnectionAnsweringOneReplyPerCommand) {
  // Each of these would leave the connection sending extra messages or no replies, and a later
  // command would then read the wrong answer. The mixed spelling checks that the match ignores
  // case.
  for (const char* line : {"SUBSCRIBE ch", "psubscribe p*", "MONITOR", "client reply off"}) {
    SCOPED_TRACE(line);
    EXPECT_THROW(provider_->execute_read(line, {}), AppError);
    EXPECT_THROW(provider_->console_exec("0", line, {}, std::nullopt), AppError);
  }
  provider_->begin_transaction();
  // Queued without complaint, refused at the commit; the rollback then has to find the transaction
  // still open, and PING must get its own reply.
  provider_->execute_write("SUBSCRIBE ch", {});
  EXPECT_THROW(provider_->commit_transaction(), AppError);
  provider_->rollback_transaction();
  EXPECT_EQ(provider_->execute_read("PING", {}).rows.cell_json(0, 0), "PONG");
}

TEST_F(RedisProviderTest, ListsKeysWithMetadata) {
  std::vector<RespCommand> writes;
  RespCommand mset{"MSET"};
  for (int i = 0; i < 1000; ++i) {
    mset.push_back(key("user:" + std::to_string(i)));
    mset.push_back(std::string(i == 0 ? 300 : 3, 'x'));
  }
  direct(mset);
  direct({"HSET", key("hash"), "a", "1", "b", "2", "c", "3"});
  direct({"EXPIRE", key("hash"), "42"});
  RedisMonitor monitor(url_);
  // The 20 caps the rows, not the scan step: the captured command still ends in 100.
  const QueryResult listing = provider_->execute_read("KEYS_WITH_METADATA " + key("user:*") + " 20", {});
  EXPECT_EQ(listing.rows.size(), 20u);
  // The monitor sees every client's commands: this test's scan is the one naming its pattern.
  const auto scans = monitor.commands(key("user:*"), 1, std::chrono::milliseconds(300));
  ASSERT_FALSE(scans.empty());
  EXPECT_EQ(scans[0].back(), "100");

  const QueryResult hash = provider_->console_exec(std::to_string(kOwnDatabase),
                                                   "KEYS_WITH_METADATA " + key("hash"), {}, std::nullopt);
  ASSERT_EQ(hash.rows.size(), 1u);
  EXPECT_EQ(hash.rows.cell_json(0, 1), "Hash with 3 fields");
  EXPECT_EQ(hash.rows.cell_json(0, 2), "hash");
  EXPECT_EQ(hash.rows.cell_json(0, 3), "42 seconds");
  EXPECT_NE(hash.rows.cell_json(0, 4), "N/A");

  const QueryResult big = provider_->execute_read("KEYS_WITH_METADATA " + key("user:0"), {});
  ASSERT_EQ(big.rows.size(), 1u);
  EXPECT_EQ(big.rows.cell_json(0, 1), std::string(100, 'x') + "\xE2\x80\xA6[truncated, 100 of 300 bytes]");
  EXPECT_EQ(big.rows.cell_json(0, 3), "No expiry");

  // A single scan step may return no match, so the loop checks whatever items came rather than
  // their number.
  const RedisKeyPage page = provider_->scan_keys_paged(std::to_string(kOwnDatabase), key("hash"), 0, 0);
  for (const RedisKeyItem& item : page.items) {
    EXPECT_EQ(item.key_type, "hash");
    EXPECT_EQ(item.ttl_seconds, 42);
  }
}

TEST_F(RedisProviderTest, ListsKeysOnAServerWithoutMemoryUsage) {
  std::string base;
  QM_REQUIRE_TEST_SERVER(base, "QM_TEST_REDIS_NOMEMORY_URL");
  const std::string url = redis_url_in(base, kOwnDatabase);
  const auto provider = connect(url);
  const std::vector<std::string> keys{key("a"), key("b")};
  provider->execute_write("MSET " + keys[0] + " 1 " + keys[1] + " 2", {});
  const QueryResult listing = provider->execute_read("KEYS_WITH_METADATA " + key("*"), {});
  // Deletes before the assertions, so a failed one leaves no keys behind on this server.
  provider->execute_write("DEL " + keys[0] + " " + keys[1], {});
  ASSERT_EQ(listing.rows.size(), 2u);
  for (std::size_t row = 0; row < 2; ++row) {
    EXPECT_EQ(listing.rows.cell_json(row, 2), "string");
    EXPECT_EQ(listing.rows.cell_json(row, 4), "N/A");
  }
}

}  // namespace
}  // namespace quillmere::testing
