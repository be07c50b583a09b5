#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "domain/database/query_result.h"
#include "mssql/mssql_peer_fixture.h"
#include "support/error/app_error.h"

using namespace quillmere;
using nlohmann::json;

namespace {

bool eventually(const std::function<bool()>& seen) {
  for (int i = 0; i < 500; ++i) {
    if (seen()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A disconnect waits for no statement, on a pooled connection or on the transaction's: the
// statement is stopped on the server with an attention, its connection closed, and it fails at
// once instead of running on.
TEST(MssqlDisconnect, AnswersAtOnceAndStopsWhatRuns) {
  for (const bool in_transaction : {false, true}) {
    SCOPED_TRACE(in_transaction ? "in a transaction" : "pooled");
    MssqlPeerFixture f(
        json{{"rules",
              {rule("SELECT slow",
                    {{"results", {{{"columns", {{{"name", "x"}, {"type", "int"}}}}, {"rows", {{1}}}}}},
                     {"stall_ms", 20000}})}}});
    ProviderConnectionConfig config;
    config.max_connections = 2;
    auto p = f.connect(config);
    if (in_transaction) p->begin_transaction();
    auto running = std::async(std::launch::async, [&] {
      try {
        p->execute_read("SELECT slow", {});
      } catch (const AppError& e) {
        return e.code();
      }
      return std::string("finished");
    });
    ASSERT_TRUE(eventually([&] { return !f.events("rpc").empty(); }));
    const auto started = std::chrono::steady_clock::now();
    p->disconnect();
    // Several times any wait on a loaded machine, far below the statement's 20 s.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(running.get(), "CONN_011");
    EXPECT_TRUE(eventually([&] { return !f.events("attention").empty(); }));
    EXPECT_FALSE(p->is_connected());
    EXPECT_FALSE(p->is_in_transaction());
    // A later connect works on fresh connections.
    p->connect_with_config(f.url(), config);
    EXPECT_EQ(p->execute_read("SELECT 1", {}).rows.cell_json(0, 0), 1);
  }
}

}  // namespace
