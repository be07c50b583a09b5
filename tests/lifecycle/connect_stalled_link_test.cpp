#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "providers/database/redis/resp/redis_url.h"
#include "support/clickhouse_connection_config.h"
#include "support/delaying_proxy.h"
#include "support/mariadb_connection_config.h"
#include "support/process_session.h"
#include "support/test_servers.h"

namespace quillmere::testing {
namespace {

// The stored `config` of a Redis connection to the server of `url`.
Json redis_config(const std::string& url) {
  const RedisEndpoint parsed = parse_redis_url(url);
  Json config = {{"type", "redis"}, {"host", parsed.host}, {"port", parsed.port}};
  if (parsed.password) config["auth"] = {{"type", "password"}, {"password", *parsed.password}};
  return config;
}

class ConnectStalledLink : public ::testing::TestWithParam<std::string> {};

// A delete while the engine's login waits on a link that answers nothing answers at once and ends
// the login, well before the connect's own 10 s limit, and the connect answers that the connection
// is gone.
TEST_P(ConnectStalledLink, ADeleteEndsTheConnectAtOnce) {
  using namespace std::chrono_literals;
  const std::string type = GetParam();
  std::string url;
  std::optional<Json> config;
  if (type == "mariadb") {
    std::string ca;
    QM_REQUIRE_TEST_SERVER(url, "QM_TEST_MYSQL_URL");
    QM_REQUIRE_TEST_SERVER(ca, "QM_TEST_MYSQL_CA");
    config = mariadb_connection_config(url, ca);
  } else if (type == "redis") {
    QM_REQUIRE_TEST_SERVER(url, "QM_TEST_REDIS_URL");
    config = redis_config(url);
  } else {
    QM_REQUIRE_TEST_SERVER(url, "QM_TEST_CLICKHOUSE_URL");
    config = clickhouse_connection_config(url);
  }
  ASSERT_TRUE(config) << type << ": " << url;
  DelayingProxy stalled((*config)["host"].get<std::string>(), (*config)["port"].get<std::uint16_t>(), 0ms);
  stalled.set_stalled(true);
  (*config)["port"] = stalled.port();

  QuillmereSession session;
  const Json created = session.request(
      "connections_create", {{"data", {{"name", "Stalled " + type}, {"type", type}, {"config", *config}}}});
  ASSERT_TRUE(created.contains("ok")) << created.dump();
  const std::string id = created["ok"]["id"];
  const int connecting = session.send("connections_connect", {{"id", id}});
  std::this_thread::sleep_for(500ms);
  const Json deleted = session.request("connections_delete", {{"id", id}}, 5);
  EXPECT_TRUE(deleted.contains("ok")) << type << ": " << deleted.dump();
  const Json connected = session.reply(connecting, 5);
  ASSERT_TRUE(connected.contains("err")) << type << ": " << connected.dump();
  EXPECT_EQ(connected["err"]["code"], "RES_001") << type << ": " << connected.dump();
  EXPECT_EQ(session.finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, ConnectStalledLink, ::testing::Values("mariadb", "redis", "clickhouse"));

}  // namespace
}  // namespace quillmere::testing
