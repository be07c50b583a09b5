#pragma once

#include <boost/asio.hpp>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "morvath/net/connection.h"
#include "morvath/net/token_stream.h"
#include "peer/peer.h"

// Runs a coroutine on a fresh io_context to its end and gives its result (or rethrows).
template <typename T>
T run_coro(std::function<boost::asio::awaitable<T>()> body) {
  boost::asio::io_context io;
  auto future = boost::asio::co_spawn(io, body(), boost::asio::use_future);
  io.run();
  return future.get();
}

morvath::TdsClientConfig peer_config();

boost::asio::awaitable<std::unique_ptr<morvath::TdsConnection>> open_connection(
    uint16_t port, morvath::TdsClientConfig config);

// Every result set of the response, each a list of rows.
boost::asio::awaitable<std::vector<std::vector<morvath::TdsRow>>> collect(morvath::TdsTokenStream stream);

// A script for one kind of connection, TLS files filled in.
nlohmann::json peer_script(nlohmann::json connection);

nlohmann::json types_result();
