// Revocations and host patterns in known_hosts, read as OpenSSH reads them, against real OpenSSH
// servers: the shared one of scripts/test-servers (127.0.0.1:2222) and a second sshd with a host
// key of its own that the test starts on a free loopback port (and stops when it ends). Each case is
// also checked with ssh(1) itself where it is installed, so that the program and OpenSSH agree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "providers/database/runtime/ssh/ssh_tunnel.h"
#include "ssh/ssh_fixture.h"
#include "support/error/app_error.h"

namespace quillmere::testing {
namespace {

class HostKeyRevocationTest : public SshTest {
 protected:
  void SetUp() override {
    SshTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    shared_key_ = public_key_text(host_key_file_);
    second_ = std::make_unique<SshTestServer>(std::vector<std::string>{});
    second_key_ = second_->host_key();
    ASSERT_NE(shared_key_, second_key_);
  }

  std::string shared_line() const { return "[127.0.0.1]:2222 " + shared_key_; }
  std::string second_line() const {
    return "[127.0.0.1]:" + std::to_string(second_->port()) + " " + second_key_;
  }

  // Opens a tunnel to the server on `port` with `known_hosts` as the file: empty when it opened,
  // else the error's message.
  std::string outcome(const std::string& known_hosts, std::uint16_t port) {
    home_dir_.write_file(".ssh/known_hosts", known_hosts);
    try {
      const auto handle = open_ssh_tunnel(tunnel(port), "127.0.0.1", 1, nullptr);
      return handle ? "" : "no handle";
    } catch (const AppError& e) {
      return e.message();
    }
  }

  // Whether OpenSSH's own client, with this known_hosts, accepts the server's host key: it gets as
  // far as asking for a password (refused: BatchMode), or stops at the host key. None when ssh is
  // not installed.
  std::optional<bool> openssh_accepts(std::uint16_t port) {
    std::string out;
    const int status =
        run_tool({"ssh", "-F", "/dev/null", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=yes", "-o",
                  "UserKnownHostsFile=" + (home_ / ".ssh/known_hosts").string(), "-o",
                  "GlobalKnownHostsFile=/dev/null", "-o", "PreferredAuthentications=none", "-p",
                  std::to_string(port), "qmssh@127.0.0.1", "true"},
                 &out, {}, 20);
    if (status == 127) return std::nullopt;
    if (out.find("Permission denied") != std::string::npos) return true;
    if (out.find("REVOKED") != std::string::npos ||
        out.find("Host key verification failed") != std::string::npos) {
      return false;
    }
    ADD_FAILURE() << "ssh answered neither way: " << out;
    return std::nullopt;
  }

  struct Case {
    std::string known_hosts;
    bool shared_refused;
    bool second_refused;
  };

  void check(const Case& c) {
    SCOPED_TRACE(c.known_hosts);
    const std::string shared = outcome(c.known_hosts, 2222);
    const std::string second = outcome(c.known_hosts, second_->port());
    if (c.shared_refused) {
      EXPECT_TRUE(shared.starts_with("host key for 127.0.0.1:2222 is marked revoked in ")) << shared;
    } else {
      EXPECT_EQ(shared, "");
    }
    const std::string second_name = "127.0.0.1:" + std::to_string(second_->port());
    if (c.second_refused) {
      EXPECT_TRUE(second.starts_with("host key for " + second_name + " is marked revoked in ")) << second;
    } else {
      EXPECT_EQ(second, "");
    }
    // OpenSSH reads the same file the same way.
    if (const auto accepted = openssh_accepts(2222)) {
      EXPECT_EQ(*accepted, !c.shared_refused) << "ssh, shared";
    }
    if (const auto accepted = openssh_accepts(second_->port())) {
      EXPECT_EQ(*accepted, !c.second_refused) << "ssh, second";
    }
  }

  std::string shared_key_;
  std::string second_key_;
  std::unique_ptr<SshTestServer> second_;
};

TEST_F(HostKeyRevocationTest, NoRevocationAcceptsBothServers) {
  check({shared_line() + "\n" + second_line() + "\n", false, false});
}

// "@revoked *" covers every host, in either order with the line that trusts the key; the server
// whose key is not the revoked one goes on.
TEST_F(HostKeyRevocationTest, AKeyRevokedByAStarIsRefusedWhateverTheOrder) {
  const std::string trusted = shared_line() + "\n" + second_line() + "\n";
  check({trusted + "@revoked * " + shared_key_ + "\n", true, false});
  check({"@revoked * " + shared_key_ + "\n" + trusted, true, false});
  check({"@revoked * " + second_key_ + "\n" + trusted, false, true});
}

// Wildcards in the middle of a name and around the port, '?' among them, and the case of letters
// not counting.
TEST_F(HostKeyRevocationTest, AKeyRevokedByAWildcardPatternIsRefusedForTheHostsItCovers) {
  const std::string trusted = shared_line() + "\n" + second_line() + "\n";
  check({trusted + "@revoked *.0.0.1]:* " + shared_key_ + "\n", true, false});
  check({trusted + "@revoked [127.*.1]:* " + second_key_ + "\n", false, true});
  check({trusted + "@revoked [127.0.0.?]:222? " + shared_key_ + "\n", true, false});
  check({trusted + "@revoked *.example.org,[127.0.0.1]:2222 " + shared_key_ + "\n", true, false});
  // Patterns that do not cover the server revoke nothing there.
  check({trusted + "@revoked *.example.org " + shared_key_ + "\n", false, false});
  check({trusted + "@revoked *.0.0.1 " + shared_key_ + "\n", false, false});  // port 22 only
  check({trusted + "@revoked [127.0.0.2]:* " + shared_key_ + "\n", false, false});
  check({trusted + "@revoked [127.0.0.1]:2222 " + second_key_ + "\n", false, false});
}

// A negated pattern in the list excludes the hosts it covers; the list still revokes for the rest.
TEST_F(HostKeyRevocationTest, ANegatedListRevokesForTheHostsItLeavesIn) {
  const std::string trusted = shared_line() + "\n" + second_line() + "\n";
  const std::string second_pattern = "[127.0.0.1]:" + std::to_string(second_->port());
  check({trusted + "@revoked !*.example.org,* " + shared_key_ + "\n", true, false});
  check({trusted + "@revoked ![127.0.0.1]:2222,* " + second_key_ + "\n", false, true});
  check({trusted + "@revoked !" + second_pattern + ",* " + second_key_ + "\n", false, false});
  check({trusted + "@revoked ![127.0.0.1]:2222,[127.0.0.1]:* " + shared_key_ + "\n", false, false});
  // A negated pattern alone matches nothing.
  check({trusted + "@revoked !*.example.org " + shared_key_ + "\n", false, false});
}

// The lines that trust a key take the same patterns: a key recorded under a pattern is accepted
// without asking, and one of another host's pattern is not recorded for this one.
TEST_F(HostKeyRevocationTest, TrustedLinesTakeTheSamePatterns) {
  EXPECT_EQ(outcome("[127.0.0.1]:* " + shared_key_ + "\n", 2222), "");
  EXPECT_EQ(
      outcome("!*.example.org,[127.0.0.?]:" + std::to_string(second_->port()) + " " + second_key_ + "\n",
              second_->port()),
      "");
  EXPECT_EQ(outcome("![127.0.0.1]:2222,* " + shared_key_ + "\n", 2222),
            "host key for 127.0.0.1:2222 is not in known_hosts and no trust prompt is available");
  // A pattern covering both servers with one key: the other server's key differs.
  EXPECT_EQ(
      outcome("[127.0.0.1]:* " + shared_key_ + "\n", second_->port()),
      "host key for 127.0.0.1:" + std::to_string(second_->port()) +
          " does not match the one recorded in known_hosts (possible man-in-the-middle or key rotation)");
}

}  // namespace
}  // namespace quillmere::testing
