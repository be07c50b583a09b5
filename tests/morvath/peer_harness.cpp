/*
 * Supplies what tests need to talk to a scripted peer: a client configuration, a loopback
 * connection, a response collector and the peer's JSON script. Configuration and script share the
 * same generated certificates and default login, so the two must change together.
 */
#include "morvath/peer_harness.h"

#include <fstream>

#include "morvath/test_certs.h"

namespace asio = boost::asio;
using namespace morvath;

TdsClientConfig peer_config() {
  TdsClientConfig c;
  c.host = "localhost";
  c.authentication = TdsSqlLogin{"qm", "qmpass"};
  c.trust_ca_file = test_certificates().ca_cert;
  c.handshake_timeout = std::chrono::seconds(10);
  return c;
}

asio::awaitable<std::unique_ptr<TdsConnection>> open_connection(uint16_t port, TdsClientConfig config) {
  asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
  // The socket goes to the loopback address whatever config.host says.
  co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), port}, asio::use_awaitable);
  co_return co_await tds_client_connect(std::move(config), std::move(socket));
}

asio::awaitable<std::vector<std::vector<TdsRow>>> collect(TdsTokenStream stream) {
  std::vector<std::vector<TdsRow>> sets;
  // The cap keeps a stream that does not end from hanging a test.
  for (int items = 0; items < 1000000; ++items) {
    auto item = co_await stream.next();
    if (!item) break;
    if (std::holds_alternative<TdsColumnsItem>(*item)) {
      sets.emplace_back();
    } else {
      // Rows join the newest set, so the stream must yield a columns item before its first row.
      sets.back().push_back(std::get<TdsRow>(std::move(*item)));
    }
  }
  co_return sets;
}

nlohmann::json peer_script(nlohmann::json connection) {
  const auto& certs = test_certificates();
  nlohmann::json script = {{"tls", {{"cert", certs.server_cert}, {"key", certs.server_key}}},
                           {"connections", nlohmann::json::array({connection})}};
  // A reference into the script, so defaults land in it; values the caller supplied are kept.
  auto& c = script["connections"][0];
  if (!c.contains("login")) c["login"] = {{"user", "qm"}, {"password", "qmpass"}};
  if (!c.contains("prelogin")) c["prelogin"] = {{"encryption", "on"}};
  return script;
}

nlohmann::json types_result() {
  std::ifstream in(std::string(QM_SOURCE_DIR) + "/tests/peers/tds/types.json");
  return nlohmann::json::parse(in);
}
