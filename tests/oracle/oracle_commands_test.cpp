// The program's own commands on an Oracle connection, in process, with the fake client that keeps
// the server's rules as the process's client: what the server holds after a statement list with
// a schema change, and after the exit pass while statements run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "app/run_events.h"
#include "app/setup.h"
#include "support/fake_oracle_driver.h"
#include "support/in_process_app.h"
#include "support/temp_dir.h"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One fake client, from one folder, for the whole test program: a process loads one client.
struct ProcessClient {
  std::shared_ptr<FakeOracleDriver> driver = std::make_shared<FakeOracleDriver>();
  TempDir dir;
  std::string folder = dir.write_file("oracle-instantclient-23/libclntsh.so", "").parent_path().string();

  ProcessClient() { use_as_process_oracle_client(driver); }
};

const ProcessClient& process_client() {
  static const ProcessClient client;
  return client;
}

class OracleCommands : public ::testing::Test {
 protected:
  OracleCommands() {
    setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
    setenv("HOME", dir_.path().c_str(), 1);
    app::setup(app_.handle(), app_.runtime());
  }

  FakeOracleDriver& driver() { return *process_client().driver; }

  Json ok(const std::string& command, Json args) {
    const Answer answer = app_.invoke(command, std::move(args));
    EXPECT_TRUE(answer.ok) << command << ": " << answer.value.dump();
    return answer.value;
  }

  // A connection made and not connected yet.
  std::string create(const std::string& name = "ora") {
    const Json form = {{"name", name},
                       {"type", "oracle"},
                       {"config",
                        {{"type", "oracle"},
                         {"host", "127.0.0.1"},
                         {"port", 1521},
                         {"database", "QMPDB"},
                         {"auth", {{"type", "password"}, {"username", "qm"}, {"password", "qmpass"}}},
                         {"options",
                          {{"oracleInstantClientDir", process_client().folder},
                           {"oracleInstantClientMajor", 23},
                           {"cancelAnswerBoundMs", 1000}}}}}};
    return ok("connections_create", {{"data", form}}).value("id", "");
  }

  std::string connect() {
    const std::string id = create();
    ok("connections_connect", {{"id", id}});
    return id;
  }

  // Whether a statement holding `text` was sent to the server.
  bool sent(const std::string& text) {
    for (const auto& [sql, binds] : driver().executed()) {
      if (sql.find(text) != std::string::npos) return true;
    }
    return false;
  }

  TempDir dir_;
  InProcessApp app_;
};

// A schema change would commit what the list ran before it, so that a later failure could not
// roll it back: the list is refused before anything runs. Without one, a failure rolls back all.
TEST_F(OracleCommands, AStatementListWithASchemaChangeIsRefusedBeforeAnythingRuns) {
  FakeOracleStatementScript insert;
  insert.sql = "INSERT INTO qm_cmd_t VALUES (";
  insert.match_within = true;
  insert.writes = true;
  insert.row_count = 1;
  driver().script(insert);
  FakeOracleStatementScript create;
  create.sql = "CREATE TABLE qm_cmd_u";
  create.match_within = true;
  create.ddl = true;
  driver().script(create);
  const std::string id = connect();
  const std::size_t committed = driver().committed().size();

  const Answer refused = app_.invoke(
      "db_queries_execute_in_transaction",
      {{"connectionId", id},
       {"queries", {"INSERT INTO qm_cmd_t VALUES (1)", "CREATE TABLE qm_cmd_u (n NUMBER)", "SELECT nope"}}});
  EXPECT_FALSE(refused.ok) << refused.value.dump();
  EXPECT_EQ(refused.value.value("code", ""), "VALID_001") << refused.value.dump();
  EXPECT_FALSE(sent("qm_cmd_t VALUES (1)"));
  EXPECT_FALSE(sent("CREATE TABLE qm_cmd_u"));

  const Json failed =
      ok("db_queries_execute_in_transaction",
         {{"connectionId", id}, {"queries", {"INSERT INTO qm_cmd_t VALUES (2)", "SELECT nope"}}});
  EXPECT_EQ(failed.value("success", true), false) << failed.dump();
  EXPECT_TRUE(sent("qm_cmd_t VALUES (2)"));
  EXPECT_EQ(driver().committed().size(), committed);
  EXPECT_EQ(driver().open_changes(), 0u);
}

// The exit pass while a tracked statement runs and an untracked one waits behind it: both are
// answered, nothing is left running on the server, and the pass ends well within its bound.
TEST_F(OracleCommands, TheExitPassEndsRunningStatementsOnTheServer) {
  FakeOracleStatementScript slow;
  slow.sql = "SELECT qm_cmd_sleep";
  slow.match_within = true;
  slow.columns = {{"N", {OracleType::Number}, true}};
  slow.block_in_execute = true;
  driver().script(slow);
  const std::string id = connect();
  const std::size_t breaks = driver().calls_named("break_execution").size();

  auto tracked = std::async(std::launch::async, [&] {
    return app_.invoke("db_queries_execute",
                       {{"connectionId", id},
                        {"query", "SELECT qm_cmd_sleep(1) AS n FROM DUAL"},
                        {"options", {{"queryId", "qm-cmd-exit"}}}},
                       60s);
  });
  ASSERT_TRUE(driver().wait_until_blocked(10s));
  auto untracked = std::async(std::launch::async, [&] {
    return app_.invoke("db_queries_execute",
                       {{"connectionId", id}, {"query", "SELECT qm_cmd_sleep(2) AS n FROM DUAL"}}, 60s);
  });
  std::this_thread::sleep_for(200ms);

  const auto started = Clock::now();
  app::run_exit_pass(app_.handle(), Clock::now() + 5s);
  EXPECT_LT(Clock::now() - started, 5s);
  for (auto* run : {&tracked, &untracked}) {
    ASSERT_EQ(run->wait_for(15s), std::future_status::ready);
    EXPECT_FALSE(run->get().ok);
  }
  // The untracked one may have started once the first was stopped; nothing runs any more.
  EXPECT_GT(driver().calls_named("break_execution").size(), breaks);
  EXPECT_EQ(driver().blocked(), 0u);
}

// A disconnect or delete while the client's login waits on a server that takes long to answer
// ends the connect at once, before the login returns (CONN_008 after a disconnect, RES_001 after
// a delete); the session the late login opens is released.
TEST_F(OracleCommands, ADisconnectOrDeleteEndsALoginThatWaitsOnTheServer) {
  for (const auto& [ending, code] :
       {std::pair{"connections_disconnect", "CONN_008"}, std::pair{"connections_delete", "RES_001"}}) {
    SCOPED_TRACE(ending);
    const std::string id = create(std::string("ora, ") + ending);
    const std::size_t logins = driver().calls_named("connect").size();
    const std::size_t releases = driver().calls_named("release").size();
    driver().set_connect_delay(5s);
    auto connecting = std::async(std::launch::async, [&] {
      return app_.invoke("connections_connect", {{"id", id}}, 60s);
    });
    std::this_thread::sleep_for(300ms);  // the login waits on the server
    ok(ending, {{"id", id}});
    ASSERT_EQ(connecting.wait_for(30s), std::future_status::ready);
    // The fake's login records itself once it returns: the connect answered before that.
    EXPECT_EQ(driver().calls_named("connect").size(), logins);
    driver().set_connect_delay(0ms);
    const Answer answer = connecting.get();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value.value("code", ""), code) << answer.value.dump();
    const auto deadline = Clock::now() + 30s;
    while (driver().calls_named("release").size() == releases && Clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    EXPECT_EQ(driver().calls_named("release").size(), releases + 1);
  }
}

}  // namespace
}  // namespace quillmere::testing
