#include <gtest/gtest.h>

#include <chrono>

#include "domain/database/query_result.h"
#include "domain/database/typed_param.h"
#include "peers/http_peer.h"
#include "providers/database/clickhouse/provider/clickhouse_provider.h"
#include "services/assistant/tools/read_only_scope.h"
#include "support/clickhouse_own_query_id.h"
#include "support/error/app_error.h"

namespace quillmere::testing {
namespace {

// The ClickHouse read-only scope against a scripted HTTP server that answers as ClickHouse 18.16
// does for users of each readonly profile. A user whose profile is readonly=1 may change no
// setting: 18.16 refuses a request naming one with "Cannot override setting (NAME) in readonly
// mode" (the texts below are the real server's, taken from a readonly=1 session).
std::string refusal(const std::string& setting) {
  return "Code: 164, e.displayText() = DB::Exception: Cannot override setting (" + setting +
         ") in readonly mode, e.what() = DB::Exception";
}

PeerResponse refused(const std::string& setting) {
  PeerResponse response;
  response.status = 500;
  response.chunks = {refusal(setting)};
  return response;
}

PeerResponse one_text(const std::string& name, const std::string& value) {
  return peer_ok(R"({"meta":[{"name":")" + name + R"(","type":"String"}],"data":[[")" + value + R"("]]})");
}

TEST(ClickHouseToolScope, ReadOnlyUsersRunWithoutTheSettingsTheyMayNotChange) {
  const std::string denormals = "&output_format_json_quote_denormals=1";
  const struct {
    std::string profile;
    bool read_settings_allowed;
    std::string statement_query;
    bool server_time_limit;
  } cases[] = {
      {"0", true,
       "default_format=JSONCompact&query_id=q1" + denormals +
           "&readonly=2&max_execution_time=2&database=sales",
       true},
      // readonly=2 may set any setting but readonly, and readonly=2 is no change.
      {"2", true,
       "default_format=JSONCompact&query_id=q1" + denormals +
           "&readonly=2&max_execution_time=2&database=sales",
       true},
      // The database is no setting: a readonly=1 user may name it.
      {"1", false, "default_format=JSONCompact&query_id=q1&database=sales", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("readonly=" + c.profile);
    HttpPeer peer;
    peer.script("/", peer_ok("1\n"));  // the connect's handshake
    peer.script("/", one_text("value", c.profile));
    if (!c.read_settings_allowed) peer.script("/", refused("output_format_json_quote_denormals"));
    peer.script("/", one_text("n", "7"));
    peer.script("/", one_text("n", "8"));
    ClickHouseProvider provider{ProviderConnectionConfig{}};
    const std::string base = peer.base_url();
    provider.connect(base.substr(0, 7) + "qm:pw@" + base.substr(7) + "/?database=db");

    std::optional<bool> told;
    QueryResult inside;
    run_in_read_only_scope(provider, ToolStatementScope{"sales", std::chrono::milliseconds(1500)},
                           [&](bool server_time_limit) {
                             told = server_time_limit;
                             inside = provider.execute_read_tracked("q1", "SELECT n FROM t", {});
                           });
    EXPECT_EQ(told, c.server_time_limit);
    EXPECT_EQ(inside.rows.size(), 1u);
    // The user's own statements carry none of the tool's settings.
    provider.execute_read("SELECT n FROM t", {});

    std::vector<RecordedRequest> sent = with_own_query_ids_as_word(peer.requests());
    ASSERT_FALSE(sent.empty());
    sent.erase(sent.begin());
    // The user's own statement goes under an id of the program's own.
    const std::string own =
        "default_format=JSONCompact&database=db&query_id=OWN" + (c.read_settings_allowed ? denormals : "");
    // The profile is read as the core's own request, which names no setting.
    std::vector<std::pair<std::string, std::string>> expected{
        {"default_format=JSONCompact&database=db",
         "SELECT value FROM system.settings WHERE name = 'readonly'"}};
    if (!c.read_settings_allowed) {
      expected.emplace_back("default_format=JSONCompact&query_id=q1" + denormals + "&database=sales",
                            "SELECT n FROM t");
    }
    expected.emplace_back(c.statement_query, "SELECT n FROM t");
    expected.emplace_back(own, "SELECT n FROM t");
    std::vector<std::pair<std::string, std::string>> got;
    for (const RecordedRequest& request : sent) got.emplace_back(request.query, request.body);
    EXPECT_EQ(got, expected);
  }
}

// A server that takes the profile read and never answers: the scope ends at the connection's
// reply deadline with the connection-lost answer, long before the server would answer, and the
// tool's statement never starts.
TEST(ClickHouseToolScope, AProfileReadThatIsNeverAnsweredEndsAtTheReplyDeadline) {
  HttpPeer peer;
  peer.script("/", peer_ok("1\n"));  // the connect's handshake
  PeerResponse held = one_text("value", "0");
  held.head_delay = std::chrono::seconds(60);
  peer.script("/", std::move(held));
  ProviderConnectionConfig config;
  config.server_reply_deadline = std::chrono::milliseconds(300);
  ClickHouseProvider provider{config};
  provider.connect_with_config(peer.base_url() + "/?database=db", config);
  bool ran = false;
  const auto started = std::chrono::steady_clock::now();
  try {
    run_in_read_only_scope(provider, ToolStatementScope{"sales", std::chrono::milliseconds(1500)},
                           [&](bool) { ran = true; });
    ADD_FAILURE() << "the scope was answered";
  } catch (const AppError& error) {
    EXPECT_EQ(error.code(), "CONN_011") << error.message();
  }
  // Several times the deadline, far below the server's delay.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace quillmere::testing
