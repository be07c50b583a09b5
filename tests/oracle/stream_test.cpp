/*
 * Runs a worker over a scripted 300-row or empty result and checks how the rows are cut into
 * chunks. The helper `stream` sends one streaming request, reads the row channel until it ends,
 * and only then awaits the reply, which carries the number of rows sent. The tests compare the
 * recorded chunk sizes, first row keys and column count with that reply, and look at the driver's
 * call log to see whether an early close stopped the fetching.
 */
#include <gtest/gtest.h>

#include "oracle/oracle_fixture.h"

namespace quillmere::testing {
namespace {

struct Streamed {
  std::vector<std::size_t> chunk_rows;
  std::vector<std::string> first_keys;
  std::uint64_t reply = 0;
  std::size_t columns = 0;
};

// Streams `sql` with the chunk size; the consumer closes the row channel after `keep` chunks.
Streamed stream(const OracleWorkerHandle& handle, const std::string& sql, std::size_t chunk_size,
                std::optional<std::size_t> keep = std::nullopt) {
  auto channel = std::make_shared<OracleChannel<QueryResult>>(2);
  OracleStreamQueryRequest request{
      sql, {}, OracleChunkSender(channel), std::nullopt, chunk_size, handle.registry->take_statement_id(),
      {}};
  // The future is taken first because the next line moves the request, and its promise with it, to
  // the worker.
  auto reply = request.reply.get_future();
  send_oracle_request(handle, std::move(request));
  Streamed streamed;
  while (auto chunk = channel->receive()) {
    streamed.chunk_rows.push_back(chunk->rows.size());
    // A chunk without rows has no first key, so an empty string keeps this list as long as
    // `chunk_rows`.
    streamed.first_keys.push_back(chunk->row_keys.empty() ? "" : std::string(chunk->row_keys.front()));
    streamed.columns = chunk->columns.size();
    // The loop is not left here: the next receive on the closed channel yields nothing and ends
    // it.
    if (keep && streamed.chunk_rows.size() == *keep) channel->close();
  }
  streamed.reply = await_oracle_reply(reply);
  return streamed;
}

TEST(OracleStream, ChunksGrowFrom25To100ToTheChunkSize) {
  OracleFakeClient client;
  client.driver->script(number_rows("SELECT n FROM t", 300));
  OracleWorkerHandle handle = client.spawn();
  struct Case {
    std::size_t chunk_size;
    std::vector<std::size_t> chunks;
  };
  // With 1000 the sizes are 25, 100 and the remaining 175. A limit of 10 caps even the first
  // chunk, giving 30 chunks of 10, and 0 acts as 1, giving 300 single rows.
  const std::vector<Case> cases = {
      {1000, {25, 100, 175}},
      {10, std::vector<std::size_t>(30, 10)},
      {0, std::vector<std::size_t>(300, 1)},
  };
  for (const auto& c : cases) {
    const Streamed streamed = stream(handle, "SELECT n FROM t", c.chunk_size);
    EXPECT_EQ(streamed.chunk_rows, c.chunks) << c.chunk_size;
    EXPECT_EQ(streamed.reply, 300u);
  }
  // Row keys count on from the rows sent before each chunk.
  const Streamed big = stream(handle, "SELECT n FROM t", 1000);
  EXPECT_EQ(big.first_keys, (std::vector<std::string>{"0", "25", "125"}));
  close_oracle_worker(handle);
}

TEST(OracleStream, AConsumerClosingAfterTheFirstChunkStopsTheStreamBeforeTheNextFetch) {
  OracleFakeClient client;
  client.driver->script(number_rows("SELECT n FROM t", 300));
  OracleWorkerHandle handle = client.spawn();
  const Streamed streamed = stream(handle, "SELECT n FROM t", 10, 1);
  EXPECT_EQ(streamed.chunk_rows, std::vector<std::size_t>{10});
  // At most three chunks of 10: the one received and up to two more sent before the close took
  // effect.
  EXPECT_LE(streamed.reply, 30u);  // what went into the channel before it closed
  EXPECT_EQ(client.driver->calls_named("fetch_rows").size(), 1u);
  EXPECT_TRUE(oracle_worker_ping(handle));
  close_oracle_worker(handle);
}

TEST(OracleStream, AnEmptyResultSendsOneChunkWithItsColumns) {
  OracleFakeClient client;
  client.driver->script(number_rows("SELECT n FROM t WHERE 1 = 0", 0));
  OracleWorkerHandle handle = client.spawn();
  const Streamed streamed = stream(handle, "SELECT n FROM t WHERE 1 = 0", 100);
  // The one chunk has no rows but still brings the column, so a consumer can draw the header of an
  // empty result.
  EXPECT_EQ(streamed.chunk_rows, std::vector<std::size_t>{0});
  EXPECT_EQ(streamed.columns, 1u);
  EXPECT_EQ(streamed.reply, 0u);
  close_oracle_worker(handle);
}

}  // namespace
}  // namespace quillmere::testing
