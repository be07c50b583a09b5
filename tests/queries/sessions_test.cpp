/*
 * Exercises the session commands through the app's command interface, as a client would call them.
 * Successful calls go through ok, which yields the reply, and refused ones through failure, which
 * yields the error. The tests follow a session from creation through being given a connection and
 * running a query to its closing, and check that a refused command leaves the session as it was.
 * Time comes from the fixture's clock, which a test advances when it needs activity times to
 * differ.
 */
#include "query_app_fixture.h"

namespace quillmere::testing {
namespace {

// The registry commands, which touch no server.
class SessionsTest : public QueryAppTest {};

TEST_F(SessionsTest, CreateReadsBackAndRefusesATakenId) {
  const Json created = ok("sessions_create", {{"sessionId", "tab-1"}});
  EXPECT_EQ(created["session_id"], "tab-1");
  EXPECT_EQ(created["connection_id"], nullptr);
  EXPECT_EQ(created["transaction_state"], "idle");
  // The clock stands still during the create, so both times are equal.
  EXPECT_EQ(created["created_at"], created["last_activity"]);
  EXPECT_TRUE(created["created_at"].get<std::string>().ends_with("+00:00"));
  std::vector<std::string> keys;
  for (const auto& item : created.items()) keys.push_back(item.key());
  // The expected names are not in alphabetical order, so this pins the order of the reply's fields
  // as well as their set.
  EXPECT_EQ(keys, (std::vector<std::string>{"session_id", "connection_id", "transaction_state", "created_at",
                                            "last_activity"}));

  // Without this step a refused create that wrongly refreshed last_activity would still equal the
  // first reply below.
  clock_->advance(std::chrono::seconds(5));
  const Json again = failure("sessions_create", {{"sessionId", "tab-1"}});
  EXPECT_EQ(again["code"], "SESSION_001");
  EXPECT_EQ(again["message"], "Session already exists");
  EXPECT_EQ(ok("sessions_get", {{"sessionId", "tab-1"}}), created);
  EXPECT_EQ(ok("sessions_list", Json::object()), Json::array({created}));
}

TEST_F(SessionsTest, UnknownIdsReadAsNothingAndChangesFail) {
  EXPECT_EQ(ok("sessions_list", Json::object()), Json::array());
  // Lookups of an unknown id answer null or false, while the commands further down that would
  // change or use the session fail with SESSION_002.
  EXPECT_EQ(ok("sessions_get", {{"sessionId", "nope"}}), nullptr);
  EXPECT_EQ(ok("sessions_get_connection", {{"sessionId", "nope"}}), nullptr);
  EXPECT_EQ(ok("sessions_is_in_transaction", {{"sessionId", "nope"}}), false);
  // The connection is a real one, so the session id is the only thing wrong with the call.
  const std::string connection = add_sqlite();
  EXPECT_EQ(failure("sessions_set_connection", {{"sessionId", "nope"}, {"connectionId", connection}})["code"],
            "SESSION_002");
  for (const char* command : {"sessions_begin_transaction", "sessions_commit_transaction",
                              "sessions_rollback_transaction", "sessions_close"}) {
    EXPECT_EQ(failure(command, {{"sessionId", "nope"}})["code"], "SESSION_002") << command;
  }
  EXPECT_EQ(failure("sessions_execute_query", {{"sessionId", "nope"}, {"query", "SELECT 1"}})["code"],
            "SESSION_002");

  const Json created = ok("sessions_create", {{"sessionId", "s"}});
  const Json unknown = failure("sessions_set_connection", {{"sessionId", "s"}, {"connectionId", "missing"}});
  EXPECT_EQ(unknown["code"], "CONN_002");
  // The refused connection leaves connection_id null, which the SESSION_003 checks below rely on.
  EXPECT_EQ(ok("sessions_get", {{"sessionId", "s"}}), created);
  EXPECT_EQ(failure("sessions_execute_query", {{"sessionId", "s"}, {"query", "SELECT 1"}})["code"],
            "SESSION_003");
  EXPECT_EQ(failure("sessions_begin_transaction", {{"sessionId", "s"}})["code"], "SESSION_003");
  // The session has no connection either, yet commit reports the missing transaction, unlike begin
  // and execute.
  EXPECT_EQ(failure("sessions_commit_transaction", {{"sessionId", "s"}})["code"], "TX_005");
  // A parameter without its value is refused before the session is looked up.
  const Json bad_param =
      failure("sessions_execute_query",
              {{"sessionId", "nope"}, {"query", "SELECT 1"}, {"params", {{{"name", "a"}}}}});
  // Arguments that cannot be read are refused with a plain string, not an object with a code. The
  // unknown session id would otherwise have given SESSION_002.
  ASSERT_TRUE(bad_param.is_string()) << bad_param.dump();
  EXPECT_TRUE(bad_param.get<std::string>().starts_with("invalid args `params`")) << bad_param.dump();
}

TEST_F(SessionsTest, SetConnectionRefreshesActivityAndCloseRemoves) {
  const std::string connection = add_sqlite();
  const Json created = ok("sessions_create", {{"sessionId", "s"}});
  // Moves time on so that a refreshed last_activity must differ from the one set at creation.
  clock_->advance(std::chrono::seconds(2));
  EXPECT_EQ(ok("sessions_set_connection", {{"sessionId", "s"}, {"connectionId", connection}}), nullptr);
  const Json bound = ok("sessions_get", {{"sessionId", "s"}});
  EXPECT_EQ(bound["connection_id"], connection);
  EXPECT_NE(bound["last_activity"], created["last_activity"]);
  EXPECT_EQ(ok("sessions_get_connection", {{"sessionId", "s"}}), connection);
  const Json result = ok("sessions_execute_query", {{"sessionId", "s"}, {"query", "SELECT 41 + 1 AS n"}});
  EXPECT_EQ(result["rows"][0][0], 42);
  EXPECT_EQ(ok("sessions_close", {{"sessionId", "s"}}), nullptr);
  EXPECT_EQ(ok("sessions_get", {{"sessionId", "s"}}), nullptr);
}

// A connection of the catalogue that is not open is connected when a session is given it, as the
// connect command would connect it; only an id the catalogue lacks is CONN_002.
TEST_F(SessionsTest, SetConnectionOpensAStoredConnectionThatIsNotConnected) {
  const std::string path = (dir_.path() / "closed.sqlite").string();
  const std::string stored =
      ok("connections_create", {{"data",
                                 {{"name", "Not open"},
                                  {"type", "sqlite"},
                                  {"config", {{"type", "sqlite"}, {"filePath", path}}}}}})["id"];
  // Storing a connection must not open it; otherwise the live entry checked below would prove
  // nothing about set_connection.
  ASSERT_FALSE(pool_->live_entry(stored));
  ok("sessions_create", {{"sessionId", "s"}});
  EXPECT_EQ(ok("sessions_set_connection", {{"sessionId", "s"}, {"connectionId", stored}}), nullptr);
  EXPECT_EQ(ok("sessions_get_connection", {{"sessionId", "s"}}), stored);
  EXPECT_TRUE(pool_->live_entry(stored));
  EXPECT_EQ(ok("connections_runtime_state", {{"connectionId", stored}}), "connected");
  EXPECT_EQ(ok("sessions_execute_query", {{"sessionId", "s"}, {"query", "SELECT 41 + 1 AS n"}})["rows"][0][0],
            42);

  // A stored connection that cannot be opened fails with the connect's own error, changing nothing.
  const std::string broken =
      ok("connections_create",
         {{"data",
           {{"name", "Broken"},
            {"type", "sqlite"},
            {"config",
             {{"type", "sqlite"}, {"filePath", (dir_.path() / "no" / "such" / "x.db").string()}}}}}})["id"];
  // The folders "no" and "such" do not exist, so the database file can be neither opened nor
  // created.
  const Json refused = failure("sessions_set_connection", {{"sessionId", "s"}, {"connectionId", broken}});
  // Only CONN_002 is ruled out, because the id is in the catalogue; which code the connect gives
  // is left open.
  EXPECT_NE(refused.value("code", ""), "CONN_002") << refused.dump();
  // The session keeps its earlier working connection, not none.
  EXPECT_EQ(ok("sessions_get_connection", {{"sessionId", "s"}}), stored);
}

}  // namespace
}  // namespace quillmere::testing
