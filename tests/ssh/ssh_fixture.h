#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "domain/connections/connection_config.h"
#include "support/ssh_test_server.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"

namespace quillmere::testing {

// Tests against the local sshd of scripts/test-servers (127.0.0.1:2222) and servers of their own,
// each with a temporary HOME whose known_hosts already trusts the shared server.
class SshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QM_REQUIRE_TEST_SERVER(host_key_file_, "QM_TEST_SSH_HOST_KEY");
    QM_REQUIRE_TEST_SERVER(password_, "QM_TEST_SSH_PASSWORD");
    if (!ssh_server_possible()) {
      if (running_under_ci()) FAIL() << "sshd tests need root, /usr/sbin/sshd and the user qmssh";
      GTEST_SKIP() << "sshd tests need root, /usr/sbin/sshd and the user qmssh";
    }
    home_ = home_dir_.path();
    std::filesystem::create_directories(home_ / ".ssh");
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("USERPROFILE");
    trust("[127.0.0.1]:2222 " + public_key_text(host_key_file_));
  }

  void trust(const std::string& line) { home_dir_.write_file(".ssh/known_hosts", line + "\n"); }

  SSHTunnelConfig tunnel(std::uint16_t port = 2222) const {
    SSHTunnelConfig t;
    t.enabled = true;
    t.host = "127.0.0.1";
    t.port = port;
    t.username = "qmssh";
    t.auth_method = SshAuthMethod::Password;
    t.password = password_;
    return t;
  }

  // known_hosts trusting a server of the test's own.
  void trust(const SshTestServer& server) {
    trust("[127.0.0.1]:" + std::to_string(server.port()) + " " + server.host_key());
  }

  TempDir home_dir_;
  std::filesystem::path home_;
  std::string host_key_file_;
  std::string password_;
};

}  // namespace quillmere::testing
