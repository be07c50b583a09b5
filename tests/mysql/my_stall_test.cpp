// Every wait on the server is bounded: a stalled server (a proxy that stops relaying), a hostile
// one, a cancel that cannot reach it, a disconnect during a long statement.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "domain/database/cancel_report.h"
#include "domain/database/column_info.h"
#include "domain/database/query_canceller.h"
#include "domain/database/query_result.h"
#include "my_fixture.h"
#include "peers/raw_bytes_peer.h"
#include "support/delaying_proxy.h"

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Several times every bound below, so that load on the machine cannot reach it.
constexpr auto kWellWithin = 8s;

std::string url_on_port(std::uint16_t port) {
  // The shared server's URL with its port replaced: mysql://user:password@host:port/database
  const std::string url = *testing::my_test_url();
  const std::size_t host = url.find('@') + 1;
  const std::size_t colon = url.find(':', host);
  const std::size_t slash = url.find('/', host);
  return url.substr(0, colon) + ":" + std::to_string(port) + url.substr(slash) + testing::my_verified_query();
}

std::uint16_t server_port() {
  const std::string url = *testing::my_test_url();
  const std::size_t host = url.find('@') + 1;
  const std::size_t colon = url.find(':', host);
  return static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1)));
}

class MyStallTest : public testing::MyProviderTest {
 protected:
  void SetUp() override {
    MyProviderTest::SetUp();
    if (IsSkipped()) return;
    proxy_ = std::make_unique<testing::DelayingProxy>("127.0.0.1", server_port(), 0ms);
  }
  void TearDown() override {
    if (proxy_) proxy_->set_stalled(false);
    MyProviderTest::TearDown();
  }

  static ProviderConnectionConfig bounded() {
    ProviderConnectionConfig config;
    config.server_reply_deadline = 1000ms;
    config.cancel_answer_bound = 1000ms;
    config.acquire_timeout = 2s;
    return config;
  }
  std::unique_ptr<MysqlProvider> through_proxy() const {
    auto provider = connect(url_on_port(proxy_->port()), bounded());
    provider->switch_database(database_);
    return provider;
  }

  std::unique_ptr<testing::DelayingProxy> proxy_;
};

void expect_reply_deadline(const std::optional<AppError>& error) {
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->is(AppErrorKind::CONN_011)) << error->code() << ": " << error->message();
  EXPECT_NE(error->message().find("server reply deadline"), std::string::npos) << error->message();
}

TEST_F(MyStallTest, TheCoresOwnCommandsEndAtTheReplyDeadlineAndTheNextGetsAFreshConnection) {
  auto provider = through_proxy();
  proxy_->set_stalled(true);
  const auto started = Clock::now();
  expect_reply_deadline(error_of([&] { provider->list_databases(); }));
  // The next one cannot even open its fresh connection while the server is stalled.
  const std::optional<AppError> next = error_of([&] { provider->get_table_columns(database_, "none"); });
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->is(AppErrorKind::CONN_011)) << next->code() << ": " << next->message();
  EXPECT_LT(Clock::now() - started, kWellWithin);
  proxy_->set_stalled(false);
  EXPECT_FALSE(provider->list_databases().empty());
}

TEST_F(MyStallTest, AReplyThatStallsPartWayIsCutAtTheDeadline) {
  auto provider = through_proxy();
  std::size_t chunks = 0;
  const auto started = Clock::now();
  expect_reply_deadline(error_of([&] {
    provider->execute_read_streaming(
        "SELECT seq, REPEAT('x', 200) FROM seq_1_to_500000", {}, 500,
        [&](QueryResult) {
          if (++chunks == 1) proxy_->set_stalled(true);
        },
        std::nullopt);
  }));
  EXPECT_LT(Clock::now() - started, kWellWithin);
  proxy_->set_stalled(false);
  EXPECT_EQ(scalar(*provider, "SELECT 3"), 3);
}

// The deadline bounds silence in a reply, not the time a statement may take to compute.
TEST_F(MyStallTest, AUserStatementMayThinkLongerThanTheDeadline) {
  auto provider = through_proxy();
  EXPECT_EQ(scalar(*provider, "SELECT SLEEP(2.5)"), 0);
}

TEST_F(MyStallTest, ACancelThatCannotReachTheServerStillEndsTheStatement) {
  auto provider = through_proxy();
  const std::shared_ptr<QueryCanceller> canceller = provider->query_canceller();
  proxy_->set_stalled(true);
  const auto started = Clock::now();
  auto running = std::async(std::launch::async, [&] {
    return error_of([&] { provider->execute_read_tracked("q-stalled", "SELECT 2", {}); });
  });
  CancelReport report;
  for (int i = 0; i < 50; ++i) {
    report = canceller->cancel("q-stalled");
    if (report.outcome != CancelOutcome::NotTracked) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(report.outcome, CancelOutcome::Requested);
  ASSERT_EQ(running.wait_for(kWellWithin), std::future_status::ready);
  EXPECT_TRUE(running.get());
  EXPECT_LT(Clock::now() - started, kWellWithin);
  proxy_->set_stalled(false);
  EXPECT_EQ(scalar(*provider, "SELECT 4"), 4);
}

TEST_F(MyStallTest, DisconnectStopsARunningStatementFirst) {
  auto provider = connect_here(bounded());
  auto clone = provider->clone_shared();
  const auto started = Clock::now();
  auto running = std::async(std::launch::async, [&] {
    try {
      clone->execute_read("SELECT SLEEP(30) AS qm_disconnect_marker", {});
    } catch (const AppError&) {
      // a killed SLEEP answers 1 or an error; either way it ends
    }
  });
  const std::string running_sql =
      "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '" + database_ +
      "' AND INFO LIKE '%qm_disconnect_marker%' AND INFO NOT LIKE '%PROCESSLIST%'";
  for (int i = 0; i < 100 && scalar(*provider_, running_sql) == 0; ++i) std::this_thread::sleep_for(20ms);
  provider->disconnect();
  ASSERT_EQ(running.wait_for(kWellWithin), std::future_status::ready);
  EXPECT_LT(Clock::now() - started, kWellWithin);
  Json left = scalar(*provider_, running_sql);
  for (int i = 0; i < 40 && left != 0; ++i) {
    std::this_thread::sleep_for(50ms);
    left = scalar(*provider_, running_sql);
  }
  EXPECT_EQ(left, 0);
}

TEST(MyHostileServerTest, AServerThatSendsGarbageFailsTheConnectInTime) {
  // A packet header announcing 1000 bytes, then a few that make no handshake.
  const testing::RawBytesPeer peer(std::string("\xe8\x03\x00\x00\x0a\xff\x13\x37garbage", 15));
  ProviderConnectionConfig config;
  config.acquire_timeout = 2s;
  MysqlProvider provider{config};
  const auto started = Clock::now();
  EXPECT_THROW(provider.connect_with_config(
                   "mysql://qm:x@127.0.0.1:" + std::to_string(peer.port()) + "/qm?ssl-mode=DISABLED", config),
               AppError);
  EXPECT_LT(Clock::now() - started, kWellWithin);
}

}  // namespace
}  // namespace quillmere
