#include "mssql/mssql_peer_fixture.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

using nlohmann::json;

MssqlPeerFixture::MssqlPeerFixture(json connection) {
  if (!connection.contains("login")) connection["login"] = {{"user", "qm"}, {"password", "qmpass"}};
  if (!connection.contains("prelogin")) connection["prelogin"] = {{"encryption", "not_supported"}};
  if (!connection.contains("rules")) connection["rules"] = json::array();
  connection["rules"].push_back(
      rule("SELECT 1", {{"results", {{{"columns", {{{"name", "x"}, {"type", "int"}}}}, {"rows", {{1}}}}}}}));
  connection["rules"].push_back(rule("BEGIN TRANSACTION", {{"transaction", "begin"}}));
  connection["rules"].push_back(rule("COMMIT", {{"transaction", "commit"}}));
  connection["rules"].push_back(rule("ROLLBACK", {{"transaction", "rollback"}}));
  connection["rules"].push_back(rule("*", {{"done_counts", {1}}}));
  script = {{"connections", json::array({connection})}};
  peer = std::make_unique<tdspeer::TdsPeer>(script);
}

std::string MssqlPeerFixture::url() const {
  return "sqlserver://qm:qmpass@127.0.0.1:" + std::to_string(peer->port()) + ";database=master?encrypt=off";
}

std::unique_ptr<quillmere::SqlServerProvider> MssqlPeerFixture::connect(
    quillmere::ProviderConnectionConfig config) {
  auto provider = std::make_unique<quillmere::SqlServerProvider>(config);
  provider->connect_with_config(url(), config);
  return provider;
}

std::vector<json> MssqlPeerFixture::events(const std::string& kind) const {
  std::vector<json> out;
  for (const auto& e : peer->transcript()) {
    if (e.value("event", "") == kind) out.push_back(e);
  }
  return out;
}

std::vector<std::string> MssqlPeerFixture::statements() const {
  std::vector<std::string> out;
  for (const auto& e : peer->transcript()) {
    if (e.value("event", "") == "batch") out.push_back(e.value("text", ""));
    if (e.value("event", "") == "rpc" && !e["params"].empty())
      out.push_back(e["params"][0].value("value", ""));
  }
  return out;
}

json rule(const std::string& match, json body) {
  body["match"] = match;
  return body;
}

uint16_t refused_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}
