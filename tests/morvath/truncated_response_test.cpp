/*
 * Packetizes the fixture response and plays it over a loopback socket once for each cut point,
 * from 0 bytes up to the whole. Both ends live in one coroutine on one io_context, so connect,
 * send, close and read run strictly in turn. Two counters then show how each read ended.
 */
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include "morvath/net/connection.h"
#include "morvath/net/token_stream.h"
#include "morvath/type_fixture.h"

namespace asio = boost::asio;
using namespace morvath;

// A server that sends every proper prefix of a recorded response and hangs up: each one must end
// the client's read in an error, never in a shorter result.
TEST(TdsTokenStream, EveryTruncatedPrefixOfAResponseEndsInAnError) {
  auto payload = type_fixture_response();
  uint8_t id = 1;
  const std::vector<uint8_t> wire = tds_packetize(TdsPacketType::TabularResult, payload, 512, id);
  asio::io_context io;
  // Port 0 lets the system pick a free port, which local_endpoint() then gives to the client.
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  size_t failures = 0, completions = 0;
  auto body = [&]() -> asio::awaitable<void> {
    for (size_t n = 0; n <= wire.size(); ++n) {
      asio::ip::tcp::socket client(io);
      co_await client.async_connect(acceptor.local_endpoint(), asio::use_awaitable);
      asio::ip::tcp::socket server = co_await acceptor.async_accept(asio::use_awaitable);
      co_await asio::async_write(server, asio::buffer(wire.data(), n), asio::use_awaitable);
      server.close();
      TdsConnection conn(std::move(client), TdsClientConfig{});
      TdsTokenStream stream(conn);
      try {
        // The bound of 100 items stops a stream that does not report its end.
        for (int items = 0; items < 100 && co_await stream.next(); ++items) {
        }
        ++completions;
        EXPECT_EQ(n, wire.size()) << "a prefix of " << n << " bytes read as a complete response";
      } catch (const TdsClientError&) {
        ++failures;
      }
    }
  };
  auto done = asio::co_spawn(io, body(), asio::use_future);
  io.run();
  // Rethrows what escaped the coroutine, such as an exception other than TdsClientError.
  done.get();
  EXPECT_EQ(failures, wire.size());
  EXPECT_EQ(completions, 1u);
}
