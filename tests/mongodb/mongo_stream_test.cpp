/*
 * Reads collections through the provider's two streaming calls and checks the size of each chunk,
 * the form of its cells and the cursor commands the peer recorded. The provider hands each chunk
 * to a callback, and the tests collect or count what arrives. The open-table stream gives
 * canonical cells and stops at 10000 rows; the plain stream gives relaxed cells and runs to the
 * end. A stream that stops early must close its cursor with killCursors, while one read to its end
 * sends none.
 */
#include <gtest/gtest.h>

#include "mongodb/mongo_fixture.h"
#include "support/expect_app_error.h"

namespace quillmere::testing {
namespace {

// Keeps the result's order, so a comparison checks the order of the columns too.
std::vector<std::string> column_names(const QueryResult& result) {
  std::vector<std::string> names;
  for (const ResultColumn& column : result.columns) names.push_back(column.name);
  return names;
}

TEST(MongoStreams, AnOpenTableStreamRampsItsBatchesSharesItsColumnsAndStopsAtTenThousand) {
  QM_REQUIRE_MONGO_PEER();
  MongoPeer peer(MongoPeer::Options{.seeds = {"shop.c:50000"}});
  auto provider = connect_mongo(peer.url("shop"));
  std::vector<QueryResult> chunks;
  provider->execute_open_table_stream(
      "db.c.find()", {}, 500, [&](QueryResult chunk) { chunks.push_back(std::move(chunk)); }, std::nullopt);
  std::size_t rows = 0;
  for (const QueryResult& chunk : chunks) {
    // Each chunk carries the full column list, not just the first.
    EXPECT_EQ(column_names(chunk), (std::vector<std::string>{"_id", "n", "tag"}));
    rows += chunk.rows.size();
  }
  EXPECT_EQ(rows, 10000u);
  ASSERT_GE(chunks.size(), 3u);
  // Batches grow from 25 to 100 and then to the requested 500, so the first rows arrive quickly.
  EXPECT_EQ(chunks[0].rows.size(), 25u);
  EXPECT_EQ(chunks[1].rows.size(), 100u);
  EXPECT_EQ(chunks[2].rows.size(), 500u);
  // Row keys are the _id values; cells stay canonical.
  EXPECT_EQ(chunks[1].row_keys.key(0), R"({"$numberInt":"25"})");
  EXPECT_EQ(chunks[1].rows.cell_json(0, 1), Json::parse(R"({"$numberInt":"25"})"));

  // Besides the find, one aggregate is sent, limited to the same 10000 documents that the stream
  // may deliver.
  const std::vector<Json> union_ = peer.commands("aggregate");
  ASSERT_EQ(union_.size(), 1u);
  EXPECT_EQ(union_[0]["cmd"]["pipeline"][0], Json::parse(R"({"$match":{}})"));
  EXPECT_EQ(union_[0]["cmd"]["pipeline"][1], Json::parse(R"({"$limit":10000})"));
  EXPECT_EQ(peer.commands("find").at(0)["cmd"]["batchSize"], 25);
  const std::vector<Json> get_mores = peer.commands("getMore");
  ASSERT_GE(get_mores.size(), 2u);
  EXPECT_EQ(get_mores[0]["cmd"]["batchSize"], 100);
  EXPECT_EQ(get_mores[1]["cmd"]["batchSize"], 500);
  // 50000 documents are seeded, so the cursor is still open when the stream stops and must be
  // closed once.
  EXPECT_EQ(peer.commands("killCursors").size(), 1u);
}

TEST(MongoStreams, APlainStreamDeliversEveryDocumentInRelaxedCells) {
  QM_REQUIRE_MONGO_PEER();
  MongoPeer peer(MongoPeer::Options{.seeds = {"shop.c:3000"}});
  auto provider = connect_mongo(peer.url("shop"));
  std::size_t rows = 0;
  std::vector<std::size_t> sizes;
  Json first_cell;
  provider->execute_read_streaming(
      "db.c.find()", {}, 1000,
      [&](QueryResult chunk) {
        // Column 1 is n. Comparing it with a bare 0 below shows the relaxed form; a canonical cell
        // would be an object.
        if (sizes.empty()) first_cell = chunk.rows.cell_json(0, 1);
        sizes.push_back(chunk.rows.size());
        rows += chunk.rows.size();
      },
      std::nullopt);
  EXPECT_EQ(rows, 3000u);
  // The server's first batch, then 100, then the chunk size.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{101, 100, 1000, 1000, 799}));
  EXPECT_EQ(first_cell, 0);
  EXPECT_TRUE(peer.commands("killCursors").empty());
}

// Relaxed cells give 64-bit integers as JSON numbers, which a front end reads as doubles: one past
// 2^53 keeps its canonical form, with its digits.
TEST(MongoStreams, APlainStreamKeepsTheDigitsOfWideIntegers) {
  QM_REQUIRE_MONGO_PEER();
  MongoPeer peer(MongoPeer::Options{});
  auto provider = connect_mongo(peer.url("shop"));
  // The first value is 2^53 + 1, which a double cannot hold; the second is -(2^53 - 1), which it
  // can. Only the first should keep its $numberLong form.
  provider->execute_write(
      "db.w.insertMany([{_id: 1, n: NumberLong('9007199254740993')}, {_id: 2, n: "
      "NumberLong('-9007199254740991')}])",
      {});
  std::vector<Json> cells;
  provider->execute_read_streaming(
      "db.w.find().sort({_id: 1})", {}, 10,
      [&](QueryResult chunk) {
        for (std::size_t row = 0; row < chunk.rows.size(); ++row)
          cells.push_back(chunk.rows.cell_json(row, 1));
      },
      std::nullopt);
  EXPECT_EQ(cells,
            (std::vector<Json>{Json::parse(R"({"$numberLong":"9007199254740993"})"), -9007199254740991}));
}

TEST(MongoStreams, CommandsThatCannotStreamArriveAsOneChunk) {
  QM_REQUIRE_MONGO_PEER();
  MongoPeer peer(MongoPeer::Options{.seeds = {"shop.c:30"}});
  auto provider = connect_mongo(peer.url("shop"));
  std::vector<QueryResult> chunks;
  // The three calls share this collector, so chunks[i] belongs to call i only if each call
  // delivers exactly one chunk.
  const auto collect = [&](QueryResult chunk) { chunks.push_back(std::move(chunk)); };
  provider->execute_open_table_stream("db.c.find({}, {n: 1})", {}, 10, collect, std::nullopt);
  provider->execute_read_streaming("db.c.countDocuments({})", {}, 10, collect, std::nullopt);
  provider->execute_open_table_stream("db.c.aggregate([{$match: {n: 7}}])", {}, 10, collect, std::nullopt);
  ASSERT_EQ(chunks.size(), 3u);
  // All 30 rows come together although the chunk size is 10.
  EXPECT_EQ(chunks[0].rows.size(), 30u);
  EXPECT_EQ(chunks[1].rows.cell_json(0, 0), 30);
  EXPECT_EQ(chunks[2].rows.cell_json(0, 1), Json::parse(R"({"$numberInt":"7"})"));
}

TEST(MongoStreams, ACallbackFailureKillsTheCursorAndEndsTheStreamWithItsError) {
  QM_REQUIRE_MONGO_PEER();
  MongoPeer peer(MongoPeer::Options{.seeds = {"shop.c:5000"}});
  auto provider = connect_mongo(peer.url("shop"));
  int calls = 0;
  expect_app_error(
      [&] {
        provider->execute_read_streaming(
            "db.c.find()", {}, 100,
            [&](QueryResult) {
              if (++calls == 2) throw AppError(AppErrorKind::EXPORT_001, "disk full");
            },
            std::nullopt);
      },
      AppErrorKind::EXPORT_001, "disk full");
  // The callback is not called again after it throws, and its own error reaches the caller
  // unchanged.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(peer.commands("killCursors").size(), 1u);
}

}  // namespace
}  // namespace quillmere::testing
