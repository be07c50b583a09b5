/*
 * Drives the MongoDB provider through transactions against a peer that each test starts for
 * itself, and checks both sides: what the provider returns and which commands the peer received. A
 * test connects to the peer's URL, begins a transaction, writes, ends it, and then usually counts
 * documents through the same provider. A peer started with mode "replset" accepts transactions,
 * while one with default options acts as the standalone server that refuses them. The last test
 * adds threads that read through clones of the provider.
 */
#include <gtest/gtest.h>

#include <thread>

#include "domain/database/query_result.h"
#include "mongodb/mongo_fixture.h"
#include "support/expect_app_error.h"

namespace quillmere::testing {
namespace {

// Goes through the given provider, so an open transaction's own writes are counted too. The result
// must hold an integer in its first cell.
std::uint64_t count_of(MongoDbProvider& provider, const std::string& collection) {
  const QueryResult result = provider.execute_read("db." + collection + ".countDocuments({})", {});
  return static_cast<std::uint64_t>(result.rows.cell(0, 0).int_value);
}

TEST(MongoTransactions, AStandaloneServerRefusesBeginWithoutAnyTraffic) {
  QM_REQUIRE_MONGO_PEER();
  MongoPeer peer(MongoPeer::Options{});
  auto provider = connect_mongo(peer.url());
  // Taken after connecting, so the connection's own commands do not count; an equal number later
  // shows that the refusal came without asking the server.
  const std::size_t before = peer.commands().size();
  expect_app_error(
      [&] { provider->begin_transaction(); }, AppErrorKind::RES_003,
      "Transactions require a MongoDB replica set or sharded cluster. Standalone instances do not "
      "support transactions.");
  EXPECT_EQ(peer.commands().size(), before);
  EXPECT_FALSE(provider->is_in_transaction());
}

TEST(MongoTransactions, ARolledBackInsertLeavesNothingAndACommittedOneStays) {
  QM_REQUIRE_MONGO_PEER();
  MongoPeer peer(MongoPeer::Options{.mode = "replset"});
  auto provider = connect_mongo(peer.url("shop"));
  provider->begin_transaction();
  EXPECT_EQ(provider->execute_write("db.c.insertOne({a: 1})", {}), 1u);
  // Reads inside the transaction see its own writes.
  EXPECT_EQ(count_of(*provider, "c"), 1u);
  provider->rollback_transaction();
  EXPECT_EQ(count_of(*provider, "c"), 0u);

  provider->begin_transaction();
  provider->execute_write("db.c.insertOne({a: 2})", {});
  provider->commit_transaction();
  EXPECT_EQ(count_of(*provider, "c"), 1u);
  // The abort belongs to the first transaction and the commit to the second.
  EXPECT_EQ(peer.commands("abortTransaction").size(), 1u);
  EXPECT_EQ(peer.commands("commitTransaction").size(), 1u);
}

TEST(MongoTransactions, BeginTwiceAndEndingNothingAreRefused) {
  QM_REQUIRE_MONGO_PEER();
  MongoPeer peer(MongoPeer::Options{.mode = "replset"});
  auto provider = connect_mongo(peer.url());
  expect_app_error([&] { provider->commit_transaction(); }, AppErrorKind::TX_005, "No active transaction");
  expect_app_error([&] { provider->rollback_transaction(); }, AppErrorKind::TX_005, "No active transaction");
  provider->begin_transaction();
  expect_app_error([&] { provider->begin_transaction(); }, AppErrorKind::TX_002,
                   "A transaction is already active");
  EXPECT_TRUE(provider->is_in_transaction());
  provider->commit_transaction();
  EXPECT_FALSE(provider->is_in_transaction());
}

TEST(MongoTransactions, ADisconnectAbortsTheOpenTransaction) {
  QM_REQUIRE_MONGO_PEER();
  MongoPeer peer(MongoPeer::Options{.mode = "replset"});
  auto provider = connect_mongo(peer.url("shop"));
  provider->begin_transaction();
  provider->execute_write("db.c.insertOne({a: 1})", {});
  provider->disconnect();
  EXPECT_EQ(peer.commands("abortTransaction").size(), 1u);
  // The peer outlived the connection, so a count of 0 shows that the insert was undone there, not
  // that the data started afresh.
  provider->connect_with_config(peer.url("shop"), {});
  EXPECT_FALSE(provider->is_in_transaction());
  EXPECT_EQ(count_of(*provider, "c"), 0u);
}

}  // namespace
}  // namespace quillmere::testing

namespace quillmere::testing {
namespace {

TEST(MongoTransactions, ClonesReadInParallelBesideAnOpenTransactionOnASmallPool) {
  QM_REQUIRE_MONGO_PEER();
  MongoPeer peer(MongoPeer::Options{.mode = "replset", .seeds = {"shop.c:3000"}});
  ProviderConnectionConfig config;
  config.max_connections = 2;  // the transaction holds one client; the clones share the other
  auto provider = connect_mongo(peer.url("shop"), config);
  provider->begin_transaction();
  provider->execute_write("db.c.insertOne({n: -1})", {});
  std::vector<std::unique_ptr<DatabaseProvider>> clones;
  for (int i = 0; i < 6; ++i) clones.push_back(provider->clone_shared());
  // One slot for each thread, sized before they start, so they write without a lock.
  std::vector<std::uint64_t> rows(clones.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < clones.size(); ++i) {
    // The index is captured by value because the loop goes on changing it.
    threads.emplace_back([&, i] {
      for (int round = 0; round < 3; ++round)
        rows[i] = clones[i]->execute_read("db.c.find()", {}).rows.size();
    });
  }
  // The transaction's own commands go on meanwhile, on its session's client.
  for (int round = 0; round < 5; ++round) provider->execute_write("db.c.insertOne({n: -2})", {});
  // The slots may be read only after the join.
  for (std::thread& thread : threads) thread.join();
  // The clones run outside the transaction: its writes are not theirs to see.
  for (const std::uint64_t count : rows) EXPECT_EQ(count, 3000u);
  // 3000 seeded, one insert before the clones and five beside them make 3006.
  EXPECT_EQ(count_of(*provider, "c"), 3006u);
  provider->rollback_transaction();
  EXPECT_EQ(count_of(*provider, "c"), 3000u);
}

}  // namespace
}  // namespace quillmere::testing
