#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "support/delaying_proxy.h"
#include "support/mariadb_connection_config.h"
#include "support/process_session.h"
#include "support/test_servers.h"

namespace quillmere::testing {
namespace {

// Health follows the link, as a front end sees it: once a statement failed because the link to
// the server was lost, the connection is not healthy, and the next statement runs on a fresh
// link. The shared server stays up: the proxy between them cuts the links it relays.
TEST(MyLinkHealth, ALostLinkMakesTheConnectionUnhealthyAndTheNextStatementReconnects) {
  std::string url;
  QM_REQUIRE_TEST_SERVER(url, "QM_TEST_MYSQL_URL");
  std::string ca;
  QM_REQUIRE_TEST_SERVER(ca, "QM_TEST_MYSQL_CA");
  std::optional<Json> config = mariadb_connection_config(url, ca);
  ASSERT_TRUE(config) << url;
  DelayingProxy proxy((*config)["host"].get<std::string>(), (*config)["port"].get<std::uint16_t>(),
                      std::chrono::milliseconds(0));
  (*config)["port"] = proxy.port();

  QuillmereSession session;
  const Json created = session.request(
      "connections_create", {{"data", {{"name", "MariaDB link"}, {"type", "mariadb"}, {"config", *config}}}});
  ASSERT_TRUE(created.contains("ok")) << created.dump();
  const std::string id = created["ok"]["id"];
  ASSERT_TRUE(session.request("connections_connect", {{"id", id}}).contains("ok"));
  const auto execute = [&] {
    return session.request("db_queries_execute", {{"connectionId", id}, {"query", "SELECT 1 AS one"}});
  };
  ASSERT_TRUE(execute().contains("ok"));
  EXPECT_EQ(session.request("connections_is_healthy", {{"connectionId", id}})["ok"], true);

  // The link goes while a statement waits for its reply.
  const int running =
      session.send("db_queries_execute", {{"connectionId", id}, {"query", "SELECT SLEEP(20) AS slept"}});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  proxy.cut_links();
  const Json lost = session.reply(running);
  ASSERT_TRUE(lost.contains("err")) << lost.dump();
  EXPECT_EQ(lost["err"]["code"], "CONN_011") << lost.dump();
  EXPECT_EQ(session.request("connections_is_healthy", {{"connectionId", id}})["ok"], false);

  const Json again = execute();
  ASSERT_TRUE(again.contains("ok")) << again.dump();
  EXPECT_EQ(session.finish(), 0);
}

}  // namespace
}  // namespace quillmere::testing
