// What every engine guarantees, one table of behaviours by engines, driven through the program's
// own commands against the local servers: a cancel answers what really happened within its bound
// and never waits for the statement it cancels; a disconnect ends what runs; a stalled link does
// not hold a cancelled statement; a pooled connection carries no session state to the next
// command; a read-only connection leaves the server unchanged.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "browsing/browsing_app.h"
#include "engine_rows.h"
#include "support/delaying_proxy.h"
#include "support/process_session.h"
#include "support/test_servers.h"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The cancel answer bound is 5 s by default; assertions leave several times that, while the long
// statements run for a minute or more, so a missed cancel still shows.
constexpr auto kWithinBound = 15s;
// "At once": a run cancelled while it waits answers without any server round trip.
constexpr auto kAtOnce = 3s;
// A close during a statement nobody tracks: four times the cancel answer bound, while the
// statement would run for 90 s, so a close that waits for it still shows.
constexpr auto kCloseWithinBound = 20s;

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

class Conformance : public BrowsingApp, public ::testing::WithParamInterface<std::size_t> {
 protected:
  const EngineRow& row() const { return engine_rows()[GetParam()]; }
  std::string long_statement() const { return replace_all(row().long_statement, "{m}", marker_); }

  // Skips a behaviour the row says it cannot pass yet; answers false then.
  bool runs(Behaviour behaviour) {
    if (auto pending = row().pending.find(behaviour); pending != row().pending.end()) {
      return false;
    }
    return true;
  }

  std::string fresh_name() {
    static int counter = 0;
    return "qm_conf_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
  }

  // Creates and connects a connection to the row's server (through `host`:`port` when given).
  std::optional<std::string> open(const std::string& host = "", int port = 0, bool read_only = false) {
    std::optional<Json> form = row().form({fresh_name(), host, port, dir_.path().string()});
    if (!form) return std::nullopt;
    if (read_only) (*form)["readOnly"] = true;
    return connect(*form);
  }

  const std::string marker_ = fresh_name() + "_m";

  std::future<Answer> execute_async(const std::string& connection_id, const std::string& sql,
                                    const std::string& query_id) {
    return std::async(std::launch::async, [this, connection_id, sql, query_id] {
      return app_.invoke(
          "db_queries_execute",
          {{"connectionId", connection_id}, {"query", sql}, {"options", {{"queryId", query_id}}}}, 60s);
    });
  }

  Json cancel(const std::string& query_id) { return ok("db_queries_cancel", {{"queryId", query_id}}); }

  bool active(const std::string& query_id) {
    const Json ids = ok("db_queries_list_active", Json::object());
    return std::find(ids.begin(), ids.end(), Json(query_id)) != ids.end();
  }

  // Waits until the run is listed, then a little longer so that it has reached the server.
  void wait_running(const std::string& query_id) {
    const auto deadline = Clock::now() + 10s;
    while (!active(query_id) && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(active(query_id)) << query_id << " never started";
    std::this_thread::sleep_for(500ms);
  }

  // The run's answer within `limit`, or a failure.
  static Answer answer_within(std::future<Answer>& run, std::chrono::milliseconds limit) {
    if (run.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "no answer within " << limit.count() << " ms";
      run.wait();
    }
    return run.get();
  }

  static void expect_cancelled(const Answer& answer) {
    EXPECT_FALSE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value.value("code", ""), "QUERY_002") << answer.value.dump();
  }

  // The number of server sessions running the long statement now (the row must list them).
  long sessions_running(const std::string& observer) {
    const Json result = execute(observer, replace_all(*row().sessions_running_long, "{m}", marker_));
    const Json& cell = result.at("rows").at(0).at(0);
    return cell.is_string() ? std::stol(cell.get<std::string>()) : cell.get<long>();
  }

  // The number of server sessions still running the long statement, once they have had a moment
  // to end; none where the server cannot list them.
  std::optional<long> sessions_left(const std::string& observer) {
    if (!row().sessions_running_long) return std::nullopt;
    long left = 0;
    const auto deadline = Clock::now() + 5s;
    do {
      left = sessions_running(observer);
      if (left == 0) break;
      std::this_thread::sleep_for(100ms);
    } while (Clock::now() < deadline);
    return left;
  }

  // Waits until the long statement, which nobody tracks, runs on the server (or has reached the
  // peer); where neither can be seen, gives it a second to get there.
  void wait_reached(const std::string& observer) {
    const auto deadline = Clock::now() + 10s;
    if (row().sessions_running_long) {
      while (sessions_running(observer) == 0 && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
      ASSERT_GT(sessions_running(observer), 0) << "the statement never reached the server";
    } else if (row().peer_statement) {
      while (row().peer_statement(marker_) == PeerStatement::NotSeen && Clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
      ASSERT_NE(row().peer_statement(marker_), PeerStatement::NotSeen)
          << "the statement never reached the peer";
    } else {
      std::this_thread::sleep_for(1s);
    }
    std::this_thread::sleep_for(300ms);
  }

  // The long statement no longer runs on the server, or the peer saw it stopped.
  void expect_gone_from_server(const std::string& observer) {
    if (auto left = sessions_left(observer)) {
      EXPECT_EQ(*left, 0);
    }
    if (row().peer_statement) {
      const auto deadline = Clock::now() + 5s;
      while (row().peer_statement(marker_) != PeerStatement::Stopped && Clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
      EXPECT_EQ(row().peer_statement(marker_), PeerStatement::Stopped);
    }
  }
};

#define QM_CONFORMANCE_BEHAVIOUR(behaviour)                               \
  if (!runs(behaviour)) GTEST_SKIP() << row().pending.at(behaviour);      \
  std::optional<std::string> qm_opened = open();                          \
  if (!qm_opened) {                                                       \
    if (running_under_ci()) FAIL() << row().name << " server is not set"; \
    GTEST_SKIP() << row().name << " server is not set";                   \
  }                                                                       \
  const std::string& connection = *qm_opened

// A cancel that arrives before its execute is kept: the statement never starts.
TEST_P(Conformance, CancelBeforeStartStopsTheStatementWhenItArrives) {
  QM_CONFORMANCE_BEHAVIOUR(Behaviour::CancelBeforeStart);
  const std::string id = fresh_name();
  EXPECT_EQ(cancel(id).value("outcome", ""), "requested");
  auto run = execute_async(connection, long_statement(), id);
  expect_cancelled(answer_within(run, kWithinBound));
}

// A cancel sent right behind its execute is never lost, however the two race.
TEST_P(Conformance, CancelRightAfterTheExecuteIsNeverLost) {
  QM_CONFORMANCE_BEHAVIOUR(Behaviour::CancelRightAfterExecute);
  for (int round = 0; round < 8; ++round) {
    const std::string id = fresh_name();
    auto run = execute_async(connection, long_statement(), id);
    const Json report = cancel(id);
    EXPECT_NE(report.value("outcome", ""), "not_tracked") << "round " << round;
    expect_cancelled(answer_within(run, kWithinBound));
  }
}

TEST_P(Conformance, CancelMidStatementAnswersWithinTheBoundAndStopsIt) {
  QM_CONFORMANCE_BEHAVIOUR(Behaviour::CancelMidStatement);
  const std::string id = fresh_name();
  auto run = execute_async(connection, long_statement(), id);
  wait_running(id);
  const auto asked = Clock::now();
  const Json report = cancel(id);
  EXPECT_LT(Clock::now() - asked, kWithinBound);
  const std::string outcome = report.value("outcome", "");
  EXPECT_TRUE(outcome == "requested" || outcome == "confirmed") << report.dump();
  expect_cancelled(answer_within(run, kWithinBound));
  EXPECT_FALSE(active(id));
  if (auto left = sessions_left(connection)) {
    EXPECT_EQ(*left, 0);
  }
  EXPECT_EQ(execute(connection, row().quick_statement).at("rows").size(), 1u);
}

// A run waiting behind another for the connection answers its cancel at once; the one that holds
// the connection goes on.
TEST_P(Conformance, CancelWhileWaitingForTheConnectionAnswersAtOnce) {
  QM_CONFORMANCE_BEHAVIOUR(Behaviour::CancelWhileWaitingForTheProvider);
  const std::string first = fresh_name();
  const std::string second = fresh_name();
  auto holding = execute_async(connection, long_statement(), first);
  wait_running(first);
  auto waiting = execute_async(connection, long_statement(), second);
  wait_running(second);
  cancel(second);
  expect_cancelled(answer_within(waiting, kAtOnce));
  EXPECT_TRUE(active(first));
  cancel(first);
  expect_cancelled(answer_within(holding, kWithinBound));
}

TEST_P(Conformance, CancelAfterCompletionSaysSoAndTheResultStands) {
  QM_CONFORMANCE_BEHAVIOUR(Behaviour::CancelAfterCompletion);
  const std::string id = fresh_name();
  auto run = execute_async(connection, row().quick_statement, id);
  const Answer answer = answer_within(run, kWithinBound);
  EXPECT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(cancel(id).value("outcome", ""), "not_tracked");
}

TEST_P(Conformance, DisconnectDuringAStatementEndsItAndClosesWithinTheBound) {
  QM_CONFORMANCE_BEHAVIOUR(Behaviour::DisconnectDuringStatement);
  const std::string id = fresh_name();
  auto run = execute_async(connection, long_statement(), id);
  wait_running(id);
  const auto asked = Clock::now();
  ok("connections_disconnect", {{"id", connection}});
  EXPECT_LT(Clock::now() - asked, kWithinBound);
  const Answer answer = answer_within(run, kWithinBound);
  EXPECT_FALSE(answer.ok) << answer.value.dump();
  const std::optional<std::string> observer = open();
  ASSERT_TRUE(observer);
  if (auto left = sessions_left(*observer)) {
    EXPECT_EQ(*left, 0);
  }
}

// End of input while a statement runs: the program cancels it before it closes the connection,
// and exits within its bound with no server session left behind.
TEST_P(Conformance, ExitDuringAStatementEndsItOnTheServer) {
  QM_CONFORMANCE_BEHAVIOUR(Behaviour::ExitDuringStatement);
  QuillmereSession program;
  const std::optional<Json> form = row().form({fresh_name(), "", 0, dir_.path().string()});
  const Json created = program.request("connections_create", {{"data", *form}});
  const std::string id = created.at("ok").value("id", "");
  ASSERT_FALSE(program.request("connections_connect", {{"id", id}}).contains("err"));
  const std::string query_id = fresh_name();
  program.send("db_queries_execute",
               {{"connectionId", id}, {"query", long_statement()}, {"options", {{"queryId", query_id}}}});
  const auto deadline = Clock::now() + 10s;
  bool listed = false;
  while (!listed && Clock::now() < deadline) {
    const Json ids = program.request("db_queries_list_active", Json::object()).value("ok", Json::array());
    listed = std::find(ids.begin(), ids.end(), Json(query_id)) != ids.end();
    if (!listed) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(listed);
  std::this_thread::sleep_for(500ms);
  const auto asked = Clock::now();
  EXPECT_EQ(program.finish(30), 0);
  EXPECT_LT(Clock::now() - asked, kWithinBound);
  if (auto left = sessions_left(connection)) {
    EXPECT_EQ(*left, 0);
  }
}

// Statements sent without a query id are tracked by nobody, yet a disconnect stops them on the
// server first, the one running and the one waiting behind it for the connection (which may start
// once the first is stopped): the disconnect answers within its bound, both calls come back at
// once, and no server session runs the statement any more.
TEST_P(Conformance, DisconnectDuringAnUntrackedStatementStopsItOnTheServer) {
  QM_CONFORMANCE_BEHAVIOUR(Behaviour::DisconnectDuringUntrackedStatement);
  const std::optional<std::string> observer = open();
  ASSERT_TRUE(observer);
  std::vector<std::future<Answer>> runs;
  for (int run = 0; run < 2; ++run) {
    runs.push_back(std::async(std::launch::async, [this, connection, sql = long_statement()] {
      return app_.invoke("db_queries_execute", {{"connectionId", connection}, {"query", sql}}, 120s);
    }));
  }
  wait_reached(*observer);
  const auto asked = Clock::now();
  ok("connections_disconnect", {{"id", connection}});
  EXPECT_LT(Clock::now() - asked, kCloseWithinBound);
  for (std::future<Answer>& run : runs) {
    const Answer answer = answer_within(run, kCloseWithinBound);
    EXPECT_FALSE(answer.ok) << answer.value.dump();
  }
  expect_gone_from_server(*observer);
}

// End of input while a statement without a query id runs: the program stops it before it closes
// the connection and exits within its bound, with no server session left running it.
TEST_P(Conformance, ExitDuringAnUntrackedStatementEndsItOnTheServer) {
  QM_CONFORMANCE_BEHAVIOUR(Behaviour::ExitDuringUntrackedStatement);
  QuillmereSession program;
  const std::optional<Json> form = row().form({fresh_name(), "", 0, dir_.path().string()});
  const Json created = program.request("connections_create", {{"data", *form}});
  const std::string id = created.at("ok").value("id", "");
  ASSERT_FALSE(program.request("connections_connect", {{"id", id}}).contains("err"));
  program.send("db_queries_execute", {{"connectionId", id}, {"query", long_statement()}});
  wait_reached(connection);
  const auto asked = Clock::now();
  EXPECT_EQ(program.finish(60), 0);
  EXPECT_LT(Clock::now() - asked, kCloseWithinBound);
  expect_gone_from_server(connection);
}

// The link stops answering mid-statement: the cancel cannot reach the server, yet it answers
// within its bound and the statement's call comes back cancelled; the next command works.
TEST_P(Conformance, StalledLinkCannotHoldACancelledStatement) {
  if (!runs(Behaviour::StalledServer)) GTEST_SKIP() << row().pending.at(Behaviour::StalledServer);
  const auto address = row().address ? row().address() : std::nullopt;
  if (!address) GTEST_SKIP() << row().name << " server is not set";
  DelayingProxy proxy(address->first, static_cast<std::uint16_t>(address->second), 0ms);
  const std::optional<std::string> connection = open("127.0.0.1", proxy.port());
  ASSERT_TRUE(connection);
  const std::string id = fresh_name();
  auto run = execute_async(*connection, long_statement(), id);
  wait_running(id);
  proxy.set_stalled(true);
  const auto asked = Clock::now();
  const Json report = cancel(id);
  EXPECT_LT(Clock::now() - asked, kWithinBound);
  EXPECT_NE(report.value("outcome", ""), "not_tracked") << report.dump();
  expect_cancelled(answer_within(run, kWithinBound));
  proxy.set_stalled(false);
  EXPECT_EQ(execute(*connection, row().quick_statement).at("rows").size(), 1u);
}

// The setting is either refused (an engine whose connection is shared by every command) or made
// and then gone for the next command.
TEST_P(Conformance, ASessionSettingIsNotSeenByTheNextCommand) {
  QM_CONFORMANCE_BEHAVIOUR(Behaviour::SessionState);
  ASSERT_TRUE(row().set_session && row().show_session);
  const Json before = execute(connection, *row().show_session).at("rows").at(0).at(0);
  const Answer set =
      app_.invoke("db_queries_execute", {{"connectionId", connection}, {"query", *row().set_session}});
  if (!set.ok) {
    EXPECT_EQ(set.value.value("code", ""), "QUERY_001") << set.value.dump();
  }
  EXPECT_EQ(execute(connection, *row().show_session).at("rows").at(0).at(0), before);
}

TEST_P(Conformance, ReadOnlyConnectionLeavesTheServerUnchanged) {
  QM_CONFORMANCE_BEHAVIOUR(Behaviour::ReadOnly);
  const std::string table = fresh_name();
  const auto with_table = [&](const std::string& text) { return replace_all(text, "{t}", table); };
  for (const std::string& statement : row().setup) execute(connection, with_table(statement));
  const std::optional<std::string> reader = open("", 0, true);
  ASSERT_TRUE(reader);
  const Json unchanged = execute(connection, with_table(row().count_rows)).at("rows");
  for (const std::string& write : row().write_forms) {
    const Answer answer =
        app_.invoke("db_queries_execute", {{"connectionId", *reader}, {"query", with_table(write)}});
    EXPECT_FALSE(answer.ok) << write << " ran on a read-only connection";
    EXPECT_EQ(execute(connection, with_table(row().count_rows)).at("rows"), unchanged) << write;
  }
  // An import writes rows without a statement of the user's: refused as a whole, before it reads.
  const std::string csv = (dir_.path() / (table + ".csv")).string();
  std::ofstream(csv) << "n\n5\n";
  const Answer imported = app_.invoke("imports_from_csv", {{"config",
                                                            {{"connectionId", *reader},
                                                             {"tableName", table},
                                                             {"filePath", csv},
                                                             {"format", "csv"},
                                                             {"options", Json::object()}}}});
  EXPECT_FALSE(imported.ok) << imported.value.dump();
  ASSERT_TRUE(imported.value.is_object()) << imported.value.dump();
  EXPECT_EQ(imported.value.value("code", ""), "QUERY_010") << imported.value.dump();
  EXPECT_EQ(execute(connection, with_table(row().count_rows)).at("rows"), unchanged);
  if (row().peer_kept_writes) {
    EXPECT_EQ(row().peer_kept_writes(table), std::vector<std::string>{});
  }
  execute(connection, with_table(row().teardown));
}

// A reply past the connection's result cap is refused with an error naming the cap, and the
// connection goes on working.
TEST_P(Conformance, AReplyOverTheResultCapIsRefusedNamingTheCap) {
  if (!runs(Behaviour::ReplyOverTheCap)) GTEST_SKIP() << row().pending.at(Behaviour::ReplyOverTheCap);
  std::optional<Json> form = row().form({fresh_name(), "", 0, dir_.path().string()});
  if (!form) GTEST_SKIP() << row().name << " server is not set";
  (*form)["config"]["options"]["maxResultBytes"] = 1 << 20;
  const std::string connection = connect(*form);
  const Answer answer =
      app_.invoke("db_queries_execute", {{"connectionId", connection},
                                         {"query", row().big_reply},
                                         {"options", {{"autoLimit", {{"mode", "disabled"}}}}}});
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.value.dump().find("1048576 bytes"), std::string::npos) << answer.value.dump();
  EXPECT_EQ(execute(connection, row().quick_statement).at("rows").size(), 1u);
}

// A browse on a server that stops answering ends at the connection's reply deadline with an error
// naming it; once the link is back the next command works.
TEST_P(Conformance, ABrowseOnAStalledServerEndsAtTheReplyDeadline) {
  if (!runs(Behaviour::BrowseOnAStalledServer))
    GTEST_SKIP() << row().pending.at(Behaviour::BrowseOnAStalledServer);
  const auto address = row().address ? row().address() : std::nullopt;
  if (!address) GTEST_SKIP() << row().name << " server is not set";
  DelayingProxy proxy(address->first, static_cast<std::uint16_t>(address->second), 0ms);
  std::optional<Json> form = row().form({fresh_name(), "127.0.0.1", proxy.port(), dir_.path().string()});
  ASSERT_TRUE(form);
  constexpr auto kDeadline = 1500ms;
  (*form)["config"]["options"]["serverReplyDeadlineMs"] = kDeadline.count();
  const std::string connection = connect(*form);
  proxy.set_stalled(true);
  const auto asked = Clock::now();
  const Answer answer =
      app_.invoke("tables_list", {{"connectionId", connection}, {"database", row().browse_database}}, 30s);
  // The deadline bounds the whole reply (a retry or a wait for the server to come back included);
  // the slack is for a loaded machine.
  EXPECT_LT(Clock::now() - asked, kDeadline + 3s);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value.value("code", ""), "CONN_011") << answer.value.dump();
  EXPECT_NE(answer.value.dump().find(row().deadline_text), std::string::npos) << answer.value.dump();
  proxy.set_stalled(false);
  EXPECT_EQ(execute(connection, row().quick_statement).at("rows").size(), 1u);
}

// A browse while the user's statement holds the connection does not wait for it: it runs on
// another server connection, and the statement goes on. An engine with one session per connection
// answers at the reply deadline that the connection is busy, naming it.
TEST_P(Conformance, ABrowseDuringAStatementDoesNotWaitForIt) {
  if (!runs(Behaviour::BrowseDuringAStatement))
    GTEST_SKIP() << row().pending.at(Behaviour::BrowseDuringAStatement);
  const std::string name = fresh_name();
  std::optional<Json> form = row().form({name, "", 0, dir_.path().string()});
  if (!form) {
    if (running_under_ci()) FAIL() << row().name << " server is not set";
    GTEST_SKIP() << row().name << " server is not set";
  }
  // The wait for the busy connection ends at the reply deadline, well within the bound.
  if (row().one_session) (*form)["config"]["options"]["serverReplyDeadlineMs"] = 2000;
  const std::string connection = connect(*form);
  const std::string id = fresh_name();
  auto run = execute_async(connection, long_statement(), id);
  wait_running(id);
  const auto asked = Clock::now();
  const Answer listed =
      app_.invoke("tables_list", {{"connectionId", connection}, {"database", row().browse_database}}, 60s);
  EXPECT_LT(Clock::now() - asked, kWithinBound);
  if (row().one_session) {
    EXPECT_FALSE(listed.ok) << listed.value.dump();
    EXPECT_EQ(listed.value.value("code", ""), "CONN_001") << listed.value.dump();
    EXPECT_NE(listed.value.value("message", "").find("connection '" + name + "' is busy"), std::string::npos)
        << listed.value.dump();
  } else {
    EXPECT_TRUE(listed.ok) << listed.value.dump();
  }
  EXPECT_TRUE(active(id));
  cancel(id);
  expect_cancelled(answer_within(run, kWithinBound));
}

// A delete while a statement runs stops it first: the delete answers within its bound and the
// statement answers that it did not complete.
TEST_P(Conformance, DeleteDuringAStatementStopsItAndAnswersWithinTheBound) {
  QM_CONFORMANCE_BEHAVIOUR(Behaviour::DeleteDuringStatement);
  const std::optional<std::string> observer = open();
  ASSERT_TRUE(observer);
  const std::string id = fresh_name();
  auto run = execute_async(connection, long_statement(), id);
  wait_running(id);
  const auto asked = Clock::now();
  ok("connections_delete", {{"id", connection}});
  EXPECT_LT(Clock::now() - asked, kWithinBound);
  const Answer answer = answer_within(run, kWithinBound);
  EXPECT_FALSE(answer.ok) << answer.value.dump();
  expect_gone_from_server(*observer);
}

// An export sent while the user's statement holds the connection is ended by its cancel within
// the bound, whether it waits behind the statement or runs beside it.
TEST_P(Conformance, AnExportBehindAStatementEndsAtItsCancel) {
  QM_CONFORMANCE_BEHAVIOUR(Behaviour::ExportCancelledBehindAStatement);
  const std::string id = fresh_name();
  auto run = execute_async(connection, long_statement(), id);
  wait_running(id);
  const std::string file = (dir_.path() / (fresh_name() + ".csv")).string();
  auto exported = std::async(std::launch::async, [&] {
    return app_.invoke("exports_query",
                       {{"connectionId", connection},
                        {"query", long_statement()},
                        {"databaseName", row().browse_database},
                        {"format", "csv"},
                        {"options", {{"filePath", file}}}},
                       60s);
  });
  std::this_thread::sleep_for(1s);
  const auto asked = Clock::now();
  ok("exports_cancel", Json::object());
  expect_cancelled(answer_within(exported, kWithinBound));
  EXPECT_LT(Clock::now() - asked, kWithinBound);
  EXPECT_TRUE(active(id));
  cancel(id);
  expect_cancelled(answer_within(run, kWithinBound));
}

// A browse's cancel ends it within the bound while the user's statement holds the connection:
// the browse has either answered beside the statement already or answers cancelled.
TEST_P(Conformance, ABrowseBehindAStatementEndsAtItsCancel) {
  QM_CONFORMANCE_BEHAVIOUR(Behaviour::BrowseCancelledBehindAStatement);
  const std::string id = fresh_name();
  auto run = execute_async(connection, long_statement(), id);
  wait_running(id);
  const std::string browse_id = fresh_name();
  auto listed = std::async(std::launch::async, [&] {
    return app_.invoke(
        "tables_list",
        {{"connectionId", connection}, {"database", row().browse_database}, {"queryId", browse_id}}, 60s);
  });
  std::this_thread::sleep_for(500ms);
  const auto asked = Clock::now();
  cancel(browse_id);
  const Answer answer = answer_within(listed, kWithinBound);
  EXPECT_LT(Clock::now() - asked, kWithinBound);
  if (!answer.ok) expect_cancelled(answer);
  EXPECT_TRUE(active(id));
  cancel(id);
  expect_cancelled(answer_within(run, kWithinBound));
}

// Every command that can send text, or that writes by itself, leaves a read-only connection's
// server unchanged, whatever it answers: an export's query, a plan, a batch, a row edit, a
// truncate and a drop, each with every write the engine can express.
TEST_P(Conformance, ReadOnlyHoldsOnEveryPathThatCanSendText) {
  QM_CONFORMANCE_BEHAVIOUR(Behaviour::ReadOnlyOnEveryPath);
  const std::string table = fresh_name();
  const auto with_table = [&](const std::string& text) { return replace_all(text, "{t}", table); };
  for (const std::string& statement : row().setup) execute(connection, with_table(statement));
  const std::optional<std::string> reader = open("", 0, true);
  ASSERT_TRUE(reader);
  const Json unchanged = execute(connection, with_table(row().count_rows)).at("rows");
  const auto expect_unchanged = [&](const std::string& path) {
    EXPECT_EQ(execute(connection, with_table(row().count_rows)).at("rows"), unchanged) << path;
  };
  for (const std::string& form : row().write_forms) {
    const std::string write = with_table(form);
    // One check on every path: an export of a statement the execute path refuses as a write is
    // refused the same way, before the server is asked.
    const Answer executed = app_.invoke("db_queries_execute", {{"connectionId", *reader}, {"query", write}});
    const Answer exported = app_.invoke(
        "exports_query", {{"connectionId", *reader},
                          {"query", write},
                          {"databaseName", row().browse_database},
                          {"format", "csv"},
                          {"options", {{"filePath", (dir_.path() / (fresh_name() + ".csv")).string()}}}});
    if (!executed.ok && executed.value.value("code", "") == "QUERY_010") {
      EXPECT_FALSE(exported.ok) << write;
      EXPECT_EQ(exported.value.value("code", ""), "QUERY_010") << write << ": " << exported.value.dump();
    }
    expect_unchanged("exports_query: " + write);
    for (const char* plan : {"db_queries_explain", "db_queries_explain_analyze"}) {
      app_.invoke(plan, {{"connectionId", *reader}, {"query", write}});
      expect_unchanged(std::string(plan) + ": " + write);
    }
    app_.invoke("db_queries_execute_in_transaction", {{"connectionId", *reader}, {"queries", {write}}});
    expect_unchanged("db_queries_execute_in_transaction: " + write);
  }
  const Json place = {{"connectionId", *reader}, {"databaseName", row().browse_database}, {"table", table}};
  Json insert = place;
  insert["data"] = {{"n", 7}};
  const Answer inserted = app_.invoke("rows_insert", insert);
  EXPECT_FALSE(inserted.ok) << inserted.value.dump();
  expect_unchanged("rows_insert");
  for (const char* command : {"tables_truncate", "tables_drop"}) {
    const Answer answer = app_.invoke(command, place);
    EXPECT_FALSE(answer.ok) << command << " " << answer.value.dump();
    expect_unchanged(command);
  }
  // The backup service's database creation, a write of the UserWrite class that the engine's own
  // tool or client sends, is refused before anything is sent.
  const Answer created =
      app_.invoke("cli_databases_create", {{"connectionId", *reader}, {"databaseName", fresh_name()}});
  EXPECT_FALSE(created.ok) << created.value.dump();
  ASSERT_TRUE(created.value.is_object()) << created.value.dump();
  EXPECT_EQ(created.value.value("code", ""), "QUERY_010") << created.value.dump();
  if (row().peer_kept_writes) {
    EXPECT_EQ(row().peer_kept_writes(table), std::vector<std::string>{});
  }
  execute(connection, with_table(row().teardown));
}

INSTANTIATE_TEST_SUITE_P(Engines, Conformance, ::testing::Range<std::size_t>(0, engine_rows().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return engine_rows()[info.param].name;
                         });

}  // namespace
}  // namespace quillmere::testing
