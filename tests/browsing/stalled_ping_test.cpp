// The connection's health ping holds the provider while it waits on the server. On a server that
// stops answering it ends at the connection's reply deadline, also when it has to open a new
// server connection (the first stalled ping dropped the one it had), and a row page asked
// behind it then ends at the deadline too, with the error naming it.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <thread>

#include "items_fixture.h"
#include "providers/database/runtime/connection_pool.h"
#include "providers/database/runtime/timed_ping.h"
#include "support/delaying_proxy.h"
#include "support/mariadb_connection_config.h"
#include "support/pg_connection_config.h"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

// Several times the 1.5 s deadline, so that load cannot fail it; waiting for a new connection's
// handshake until the acquire time-out (10 s) twice over is past it.
constexpr auto kBound = 15s;

class StalledPingTest : public ItemsFixture, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override { seed(GetParam()); }

  // The fixture's server reached through a proxy, plain TCP, with a reply deadline of 1.5 s.
  Json config_through_proxy() {
    Json config = type_ == "postgresql" ? *pg_connection_config(url_) : *mariadb_connection_config(url_, "");
    proxy_.emplace(config["host"].get<std::string>(), static_cast<std::uint16_t>(config["port"].get<int>()),
                   0ms);
    config["host"] = "127.0.0.1";
    config["port"] = proxy_->port();
    config["ssl"] = {{"mode", "disable"}};
    config["options"] = {{"serverReplyDeadlineMs", 1500}};
    return config;
  }

  std::optional<DelayingProxy> proxy_;
};

TEST_P(StalledPingTest, ARowPageBehindAPingOnAStalledServerEndsAtTheReplyDeadline) {
  if (IsSkipped()) return;
  const Json config = config_through_proxy();
  const std::string stalled = connect({{"name", space_ + "_stalled"}, {"type", type_}, {"config", config}});
  // Each engine names the table the way its front end sends it.
  Json page = type_ == "postgresql" ? Json{{"databaseName", "qm"}, {"table", table("items")}}
                                    : Json{{"databaseName", space_}, {"table", "items"}};
  page.update({{"connectionId", stalled}, {"pageSize", 10}});
  ASSERT_EQ(ok("rows_list", page)["rows"].size(), 10u);
  const auto pool = app_.handle().try_state<ConnectionPool>();
  ASSERT_TRUE(pool);
  const std::optional<LiveProviderEntry> live = pool->live_entry(stalled);
  ASSERT_TRUE(live);

  proxy_->set_stalled(true);
  for (const char* ping_case : {"on the open connection", "on a new connection"}) {
    const auto asked = std::chrono::steady_clock::now();
    const std::unique_ptr<PendingPing> ping = start_ping(live->handle, PingLockWait::Wait);
    std::this_thread::sleep_for(200ms);
    page["page"] = 2;
    const Answer answer = app_.invoke("rows_list", page, 60s);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, kBound) << ping_case;
    EXPECT_FALSE(ping->wait(kBound).alive()) << ping_case;
    EXPECT_TRUE(ping->finished()) << ping_case;
    EXPECT_FALSE(answer.ok) << ping_case << ": " << answer.value.dump();
    ASSERT_TRUE(answer.value.is_object()) << ping_case << ": " << answer.value.dump();
    // The first lost page marks the connection lost: the next one asks for a fresh connection,
    // whose failed connect answers CONN_010 with the same cause.
    const bool fresh = std::string_view(ping_case) == "on a new connection";
    EXPECT_EQ(answer.value.value("code", ""), fresh ? "CONN_010" : "CONN_011")
        << ping_case << ": " << answer.value.dump();
    EXPECT_NE(answer.value.dump().find("1500 ms"), std::string::npos)
        << ping_case << ": " << answer.value.dump();
  }
  proxy_->set_stalled(false);
  page["page"] = 3;
  EXPECT_EQ(ok("rows_list", page)["rows"].size(), 10u);
}

INSTANTIATE_TEST_SUITE_P(Engines, StalledPingTest, ::testing::Values("postgresql", "mariadb"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
}  // namespace quillmere::testing
