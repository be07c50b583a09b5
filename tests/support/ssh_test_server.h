#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace quillmere::testing {

// Runs a tool with an argument vector (no shell), extra "NAME=value" environment entries and its
// output captured; killed after `timeout_seconds`. Answers the exit status (-1 when it did not
// exit normally).
int run_tool(const std::vector<std::string>& argv, std::string* output = nullptr,
             const std::vector<std::string>& env = {}, int timeout_seconds = 30);

// An OpenSSH server of its own for one test, on a free loopback port: its own Ed25519 host key,
// its own authorized_keys (for the user qmssh that scripts/test-servers creates, password
// "sshpass1") and `extra_config` lines such as "AuthenticationMethods password,publickey".
// Needs root (sshd changes to the user) and /usr/sbin/sshd.
class SshTestServer {
 public:
  SshTestServer(const std::vector<std::string>& authorized_keys,
                const std::vector<std::string>& extra_config = {});
  ~SshTestServer();
  SshTestServer(const SshTestServer&) = delete;
  SshTestServer& operator=(const SshTestServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "ssh-ed25519 AAAA..." of the host key (no comment).
  std::string host_key() const;
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// Whether sshd tests can run here: root, /usr/sbin/sshd and the user qmssh.
bool ssh_server_possible();

// A fresh key pair written by ssh-keygen: answers the private key's path (the public key beside
// it with ".pub").
std::filesystem::path make_ssh_key(const std::filesystem::path& dir, const std::string& name,
                                   const std::string& type = "ed25519", const std::string& passphrase = "");

// The first two fields of an OpenSSH public key file ("type base64").
std::string public_key_text(const std::filesystem::path& pub);

// A free loopback TCP port (bound and released).
std::uint16_t free_loopback_port();

}  // namespace quillmere::testing
