#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "lifecycle/lifecycle_fixture.h"
#include "providers/database/runtime/pool_close.h"
#include "providers/database/runtime/pool_provider.h"
#include "ssh/ssh_fixture.h"
#include "support/expect_app_error.h"
#include "support/silent_listener.h"

namespace quillmere::testing {
namespace {

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Connects and tests through the tunnel to the local PostgreSQL, with the real providers, the
// command set and the host-key prompt of the connection service.
class SshConnectTest : public LifecycleTest {
 protected:
  SshConnectTest() : LifecycleTest(true) {}

  void SetUp() override {
    ssh_.SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    QM_REQUIRE_TEST_SERVER(pg_url_, "QM_TEST_PG_URL");
    known_hosts_ = ssh_.home_ / ".ssh" / "known_hosts";
  }

  struct Fixture : SshTest {
    void TestBody() override {}
    using SshTest::home_;
    using SshTest::home_dir_;
    using SshTest::host_key_file_;
    using SshTest::SetUp;
    using SshTest::trust;
  };

  static std::string config(const std::string& ssh_host = "127.0.0.1") {
    return fmt::format(
        R"({{"type":"postgresql","host":"127.0.0.1","port":55432,"database":"qm",)"
        R"("auth":{{"type":"password","username":"qm","password":"qmpass"}},"ssl":{{"mode":"require"}},)"
        R"("sshTunnel":{{"enabled":true,"host":"{}","port":2222,"username":"qmssh","authMethod":"password",)"
        R"("password":"sshpass1"}}}})",
        ssh_host);
  }
  std::string create_tunnelled(const std::string& ssh_host = "127.0.0.1") {
    return create_from(R"({"name":"Tunnelled","type":"postgresql","config":)" + config(ssh_host) + "}");
  }

  std::vector<Json> prompts() {
    std::vector<Json> out;
    for (const auto& event : app_.window().events()) {
      if (event.name == "ssh-host-key-prompt") out.push_back(event.payload);
    }
    return out;
  }
  // Waits (bounded) for the n-th prompt event.
  Json await_prompt(std::size_t n) {
    for (int i = 0; i < 200; ++i) {
      auto seen = prompts();
      if (seen.size() >= n) return seen[n - 1];
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "no ssh-host-key-prompt event";
    return Json();
  }
  std::future<Answer> connect_async(const std::string& id) {
    return std::async(std::launch::async, [this, id] { return invoke("connections_connect", {{"id", id}}); });
  }
  Json respond(const Json& request_id, bool trusted) {
    return ok("ssh_host_key_respond", {{"requestId", request_id}, {"trusted", trusted}});
  }
  std::string server_port(const std::string& id) {
    return ok("db_queries_execute", {{"connectionId", id}, {"query", "SELECT inet_server_port()"}}).dump();
  }
  std::string ssh_keygen_fingerprint() {
    std::string out;
    run_tool({"ssh-keygen", "-lf", ssh_.host_key_file_}, &out);
    std::istringstream fields(out);
    std::string bits, fingerprint;
    fields >> bits >> fingerprint;
    return fingerprint;
  }

  Fixture ssh_;
  std::string pg_url_;
  std::filesystem::path known_hosts_;
};

TEST_F(SshConnectTest, ThroughTheTunnelPostgresAnswersWithItsRealPort) {
  const auto id = create_tunnelled();
  ok("connections_connect", {{"id", id}});
  EXPECT_NE(server_port(id).find("55432"), std::string::npos) << server_port(id);
  EXPECT_TRUE(prompts().empty());
  // The pool's stored address is the tunnel's local end, never the database host.
  EXPECT_EQ(pool_->stored_entry(id)->connection_string.find("127.0.0.1:55432"), std::string::npos);
  // A connection test opens its own tunnel and ends it with the test.
  const Json request = {{"name", "t"}, {"type", "postgresql"}, {"config", Json::parse(config())}};
  EXPECT_EQ(ok("connections_test", {{"request", request}}), Json(true));
}

TEST_F(SshConnectTest, AnUnknownKeyIsAskedOnceTrustedRecordedAndNotAskedAgain) {
  std::filesystem::remove(known_hosts_);
  const auto id = create_tunnelled();
  auto connecting = connect_async(id);
  const Json prompt = await_prompt(1);
  ASSERT_TRUE(prompt.is_object());
  EXPECT_EQ(prompt["requestId"].get<std::string>().size(), 36u);
  EXPECT_EQ(prompt["host"], "127.0.0.1");
  EXPECT_TRUE(prompt["port"].is_number());
  EXPECT_EQ(prompt["port"], 2222);
  EXPECT_EQ(prompt["fingerprint"], ssh_keygen_fingerprint());
  EXPECT_EQ(respond(prompt["requestId"], true), Json(nullptr));
  EXPECT_TRUE(connecting.get().ok);
  // A second answer, or one for an id never issued, does nothing.
  EXPECT_EQ(respond(prompt["requestId"], false), Json(nullptr));
  EXPECT_EQ(respond("never-issued", true), Json(nullptr));

  // A new file, like one whose last line lacks its line feed, gets one before the entry.
  EXPECT_EQ(file_text(known_hosts_), "\n[127.0.0.1]:2222 " + public_key_text(ssh_.host_key_file_) + "\n");
  EXPECT_NE(server_port(id).find("55432"), std::string::npos);
  ok("connections_disconnect", {{"id", id}});
  ok("connections_connect", {{"id", id}});
  EXPECT_EQ(prompts().size(), 1u);
}

TEST_F(SshConnectTest, ARebuildWithoutAPrompterRefusesAnUnknownKey) {
  const auto id = create_tunnelled();
  ok("connections_connect", {{"id", id}});
  std::filesystem::remove(known_hosts_);
  pool_close(*pool_, id);  // the tunnel goes; the stored entry stays for the rebuild
  expect_app_error([&] { pool_get_provider(*pool_, id); }, AppErrorKind::SSH_001,
                   "host key for 127.0.0.1:2222 is not in known_hosts and no trust prompt is available");
  EXPECT_TRUE(prompts().empty());
}

TEST_F(SshConnectTest, ADeclinedOrUnansweredKeyIsNotTrustedAndNotRecorded) {
  std::filesystem::remove(known_hosts_);
  const auto id = create_tunnelled();
  auto declined = connect_async(id);
  respond(await_prompt(1)["requestId"], false);
  const Answer answer = declined.get();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value["code"], "SSH_001");
  EXPECT_EQ(answer.value["message"], "host key for 127.0.0.1:2222 was not trusted");

  service_->set_host_key_prompt_limit(std::chrono::milliseconds(300));
  const Answer unanswered = invoke("connections_connect", {{"id", id}});
  EXPECT_EQ(unanswered.value["message"], "host key for 127.0.0.1:2222 was not trusted");
  EXPECT_EQ(prompts().size(), 2u);
  EXPECT_EQ(respond(prompts()[1]["requestId"], true), Json(nullptr));  // too late: no effect
  EXPECT_FALSE(std::filesystem::exists(known_hosts_));
}

// A disconnect (or a delete) while the question is open ends the connect at once and withdraws the
// question: the front end is told which one, a late answer does nothing, and no state of the
// connect is reported after the disconnect's answer.
TEST_F(SshConnectTest, ADisconnectWhileTheKeyIsAskedEndsTheConnectAndWithdrawsTheQuestion) {
  std::filesystem::remove(known_hosts_);
  // The delete first: the name is free again for the second connection.
  const std::pair<std::string, std::string> endings[] = {{"connections_delete", "RES_001"},
                                                         {"connections_disconnect", "CONN_008"}};
  std::size_t asked = 0;
  for (const auto& [ending, code] : endings) {
    SCOPED_TRACE(ending);
    const auto id = create_tunnelled();
    auto connecting = connect_async(id);
    const Json prompt = await_prompt(++asked);
    ASSERT_TRUE(prompt.is_object());
    ok(ending, {{"id", id}});
    const std::vector<std::string> states_at_the_end = states_of(id);
    // Far sooner than the 90 s the question would otherwise wait.
    ASSERT_EQ(connecting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const Answer answer = connecting.get();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value.value("code", ""), code) << answer.value.dump();
    std::vector<Json> withdrawn;
    for (const auto& event : app_.window().events()) {
      if (event.name == "ssh-host-key-prompt-withdrawn") withdrawn.push_back(event.payload);
    }
    ASSERT_EQ(withdrawn.size(), asked);
    EXPECT_EQ(withdrawn.back().dump(), Json({{"requestId", prompt["requestId"]}}).dump());
    EXPECT_EQ(respond(prompt["requestId"], true), Json(nullptr));  // withdrawn: no effect
    EXPECT_EQ(states_of(id), states_at_the_end);
    EXPECT_FALSE(pool_->live_entry(id));
  }
  EXPECT_FALSE(std::filesystem::exists(known_hosts_));
}

TEST_F(SshConnectTest, AChangedKeyIsRefusedWithoutAskingAlsoBehindBadLines) {
  const auto other = make_ssh_key(dir_.path(), "other_host_key");
  const std::string changed = "[127.0.0.1]:2222 " + public_key_text(other.string() + ".pub") + "\n";
  const std::string right = "[127.0.0.1]:2222 " + public_key_text(ssh_.host_key_file_) + "\n";
  const std::string mismatch =
      "host key for 127.0.0.1:2222 does not match the one recorded in known_hosts (possible "
      "man-in-the-middle or "
      "key rotation)";
  const auto id = create_tunnelled();
  for (const std::string& file : {changed, right + changed, std::string("bad \xff line x\n") + changed,
                                  "[127.0.0.1]:2222 ssh-ed25519 AAAAnotakey\n" + changed}) {
    ssh_.home_dir_.write_file(".ssh/known_hosts", file);
    const Answer answer = invoke("connections_connect", {{"id", id}});
    EXPECT_EQ(answer.value["message"], mismatch) << file;
  }
  EXPECT_TRUE(prompts().empty());
}

// known_hosts trusts the server's key and a revocation written with a pattern covers it, in either
// order: the connect is refused, as OpenSSH refuses it, and no one is asked.
TEST_F(SshConnectTest, AKeyRevokedByAPatternIsRefusedInEitherOrder) {
  const std::string key = public_key_text(ssh_.host_key_file_);
  const auto id = create_tunnelled();
  for (const std::string& file :
       {"[127.0.0.1]:2222 " + key + "\n@revoked * " + key + "\n",
        "@revoked * " + key + "\n[127.0.0.1]:2222 " + key + "\n",
        "[127.0.0.1]:2222 " + key + "\n@revoked !*.example.org,*.0.0.1]:* " + key + "\n"}) {
    ssh_.home_dir_.write_file(".ssh/known_hosts", file);
    const Answer answer = invoke("connections_connect", {{"id", id}});
    EXPECT_FALSE(answer.ok) << file;
    EXPECT_EQ(answer.value.value("code", ""), "SSH_001") << file;
    EXPECT_TRUE(
        answer.value.value("message", "").starts_with("host key for 127.0.0.1:2222 is marked revoked in "))
        << answer.value.dump();
  }
  // Where no revocation covers the server, the same key connects.
  ssh_.home_dir_.write_file(".ssh/known_hosts",
                            "[127.0.0.1]:2222 " + key + "\n@revoked ![127.0.0.1]:2222,* " + key + "\n");
  ok("connections_connect", {{"id", id}});
  EXPECT_TRUE(prompts().empty());
}

// An SSH host that accepts TCP and sends no banner: connect and test end at the connection's
// connectionTimeout (seconds), and a disconnect or delete sent meanwhile ends the connect at once,
// answered as lost to it.
class SilentSshHostTest : public SshConnectTest {
 protected:
  std::string create_silent(int connection_timeout) {
    return create_from(R"({"name":"Silent)" + std::to_string(++made_) + R"(","type":"postgresql","config":)" +
                       silent_config(connection_timeout).dump() + "}");
  }
  Json silent_config(int connection_timeout) {
    Json silent = Json::parse(config());
    silent["sshTunnel"]["port"] = silent_.port();
    if (connection_timeout > 0) silent["connectionTimeout"] = connection_timeout;
    return silent;
  }
  std::string timeout_message(int seconds) {
    return "SSH connect to 127.0.0.1:" + std::to_string(silent_.port()) +
           " failed: no SSH handshake within the connection timeout of " + std::to_string(seconds) + " s";
  }

  SilentListener silent_;
  int made_ = 0;
};

TEST_F(SilentSshHostTest, ConnectAndTestEndAtTheConnectionTimeout) {
  const auto id = create_silent(2);
  auto start = std::chrono::steady_clock::now();
  const Answer answer = invoke("connections_connect", {{"id", id}});
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value.value("code", ""), "SSH_001");
  EXPECT_EQ(answer.value.value("message", ""), timeout_message(2));
  EXPECT_GE(took, std::chrono::seconds(2));
  EXPECT_LT(took, std::chrono::seconds(30));

  start = std::chrono::steady_clock::now();
  const Json request = {{"name", "t"}, {"type", "postgresql"}, {"config", silent_config(1)}};
  const Answer tested = invoke("connections_test", {{"request", request}});
  took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(tested.ok);
  EXPECT_NE(tested.value.dump().find(timeout_message(1)), std::string::npos) << tested.value.dump();
  EXPECT_LT(took, std::chrono::seconds(30));
}

// Without a connectionTimeout the bound is 10 s, the same as a direct connect's.
TEST_F(SilentSshHostTest, WithoutAConnectionTimeoutTenSecondsBoundTheConnect) {
  const auto id = create_silent(0);
  const auto start = std::chrono::steady_clock::now();
  const Answer answer = invoke("connections_connect", {{"id", id}});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(answer.value.value("message", ""), timeout_message(10));
  EXPECT_GE(took, std::chrono::seconds(10));
  EXPECT_LT(took, std::chrono::seconds(40));
}

TEST_F(SilentSshHostTest, ADisconnectOrDeleteEndsTheConnectAtOnce) {
  const std::pair<std::string, std::string> endings[] = {{"connections_disconnect", "CONN_008"},
                                                         {"connections_delete", "RES_001"}};
  for (const auto& [ending, code] : endings) {
    SCOPED_TRACE(ending);
    const std::size_t accepted = silent_.accepted();
    const auto id = create_silent(60);
    auto connecting = connect_async(id);
    // The connect has reached the silent host and waits for its banner.
    for (int i = 0; i < 200 && silent_.accepted() == accepted; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_EQ(silent_.accepted(), accepted + 1);
    ok(ending, {{"id", id}});
    // Far sooner than the connection timeout of 60 s.
    ASSERT_EQ(connecting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const Answer answer = connecting.get();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value.value("code", ""), code) << answer.value.dump();
    EXPECT_FALSE(pool_->live_entry(id));
  }
}

// A disconnect of one connection leaves another's connect in progress alone.
TEST_F(SilentSshHostTest, ADisconnectEndsOnlyItsOwnConnectionsConnect) {
  const auto mine = create_silent(3);
  const auto other = create_silent(60);
  auto connecting = connect_async(mine);
  for (int i = 0; i < 200 && silent_.accepted() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ok("connections_disconnect", {{"id", other}});
  // Ended by its own timeout, not by the other connection's disconnect.
  const Answer answer = connecting.get();
  EXPECT_EQ(answer.value.value("code", ""), "SSH_001");
  EXPECT_EQ(answer.value.value("message", ""), timeout_message(3));
}

TEST_F(SshConnectTest, AHostHoldingACommaIsRefusedBeforeConnecting) {
  const auto id = create_tunnelled("127.0.0.1,evil");
  const Answer answer = invoke("connections_connect", {{"id", id}});
  EXPECT_EQ(answer.value["code"], "SSH_001");
  EXPECT_EQ(
      answer.value["message"],
      "SSH host \"127.0.0.1,evil\" is not a host name: remove white space, control characters and any of , * "
      "? ! [ ] | #");
  EXPECT_TRUE(states_of(id).empty());
}

}  // namespace
}  // namespace quillmere::testing
