#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "domain/database/query_result.h"
#include "mongodb/mongo_fixture.h"
#include "support/expect_app_error.h"

namespace quillmere::testing {
namespace {

// A result kept whole is held to the connection's result cap, counted over all its replies (the
// first batch and every getMore): past it the read is refused naming the cap and that connection
// is closed. What fits is read whole, a streamed read hands its pages on uncapped, and the next
// command works.
TEST(MongoReplyCaps, AResultOverTheCapIsRefusedNamingIt) {
  QM_REQUIRE_MONGO_PEER();
  MongoPeer peer(MongoPeer::Options{.seeds = {"shop.c:5000"}});
  ProviderConnectionConfig config;
  config.max_result_bytes = 64 * 1024;
  auto provider = connect_mongo(peer.url("shop"), config);
  expect_app_error(
      [&] { provider->execute_read("db.c.find()", {}); }, AppErrorKind::QUERY_001,
      "The MongoDB result is larger than the connection's result cap (65536 bytes): select fewer "
      "documents or fields, or raise maxResultBytes in the connection's options; the connection "
      "to it was closed");
  EXPECT_EQ(provider->execute_read("db.c.find().limit(10)", {}).rows.size(), 10u);
  std::size_t streamed = 0;
  provider->execute_read_streaming(
      "db.c.find()", {}, 500, [&](QueryResult page) { streamed += page.rows.size(); }, std::nullopt);
  EXPECT_EQ(streamed, 5000u);
  EXPECT_EQ(provider->execute_read("db.c.countDocuments({})", {}).rows.cell_json(0, 0), 5000);
}

// A string or binary value past the connection's value cap is refused naming the cap, on every
// read path, whole or streamed, and that connection is closed; the same document read without the
// field, and a value at the cap, are read, and the next command works.
TEST(MongoReplyCaps, AValueOverTheCapIsRefusedNamingIt) {
  QM_REQUIRE_MONGO_PEER();
  MongoPeer peer(MongoPeer::Options{});
  ProviderConnectionConfig config;
  config.max_value_bytes = 1000;
  auto provider = connect_mongo(peer.url("shop"), config);
  provider->execute_write("db.big.insertOne({_id: 1, s: '" + std::string(1001, 'x') + "'})", {});
  provider->execute_write("db.big.insertOne({_id: 2, s: '" + std::string(1000, 'y') + "'})", {});
  const std::string refusal =
      "The MongoDB reply holds a value larger than the connection's value cap (1000 bytes): leave that field "
      "out (a projection), or raise maxValueBytes in the connection's options; the connection to it was "
      "closed";
  const std::function<void()> reads[] = {
      [&] { provider->execute_read("db.big.find()", {}); },
      [&] { provider->execute_read("db.big.find({_id: 1})", {}); },
      [&] {
        provider->execute_read_streaming(
            "db.big.find()", {}, 10, [](QueryResult) {}, std::nullopt);
      },
      [&] { provider->execute_read("db.big.aggregate([{$match: {_id: 1}}])", {}); },
  };
  for (const auto& read : reads) {
    expect_app_error(read, AppErrorKind::QUERY_001, refusal);
    EXPECT_EQ(provider->execute_read("db.big.find({}, {s: 0})", {}).rows.size(), 2u);
  }
  EXPECT_EQ(provider->execute_read("db.big.find({_id: 2})", {}).rows.size(), 1u);
}

}  // namespace
}  // namespace quillmere::testing
