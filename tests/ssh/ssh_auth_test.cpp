#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "providers/database/runtime/ssh/ssh_tunnel.h"
#include "ssh/ssh_fixture.h"
#include "support/expect_app_error.h"

namespace quillmere::testing {
namespace {

constexpr const char* kRejected = "SSH authentication rejected (check username and credentials)";

// An ssh-agent of the test's own at a socket in `dir`, holding the keys added to it in order.
class SshAgent {
 public:
  explicit SshAgent(const std::filesystem::path& dir) : socket_((dir / "agent.sock").string()) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execlp("ssh-agent", "ssh-agent", "-D", "-a", socket_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 100 && !std::filesystem::exists(socket_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~SshAgent() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  void add(const std::filesystem::path& key) {
    EXPECT_EQ(run_tool({"ssh-add", key.string()}, nullptr, {"SSH_AUTH_SOCK=" + socket_}), 0);
  }
  void remove(const std::filesystem::path& pub) {
    EXPECT_EQ(run_tool({"ssh-add", "-d", pub.string()}, nullptr, {"SSH_AUTH_SOCK=" + socket_}), 0);
  }
  const std::string& socket() const { return socket_; }

 private:
  std::string socket_;
  int pid_ = -1;
};

class SshAuthTest : public SshTest {
 protected:
  // Opens a tunnel with `t` (to an unused target: only the login matters).
  void opens(const SSHTunnelConfig& t) { EXPECT_NO_THROW(open_ssh_tunnel(t, "127.0.0.1", 1, nullptr)); }
  void fails_with(const SSHTunnelConfig& t, const std::string& message) {
    expect_app_error([&] { open_ssh_tunnel(t, "127.0.0.1", 1, nullptr); }, AppErrorKind::SSH_001, message);
  }
  SSHTunnelConfig key_tunnel(std::uint16_t port, const std::string& path) const {
    auto t = tunnel(port);
    t.auth_method = SshAuthMethod::PrivateKey;
    t.password.reset();
    t.private_key_path = path;
    return t;
  }
  TempDir keys_;
};

TEST_F(SshAuthTest, PasswordAndItsRefusals) {
  opens(tunnel());
  auto wrong = tunnel();
  wrong.password = "wrong";
  fails_with(wrong, kRejected);
  auto absent = tunnel();
  absent.password.reset();
  fails_with(absent, "SSH password auth selected but no password was provided");

  // The password is right, but the server wants a key as well.
  SshTestServer partial({}, {"AuthenticationMethods password,publickey"});
  trust(partial);
  fails_with(tunnel(partial.port()), kRejected);
}

TEST_F(SshAuthTest, PrivateKeysFromHomeInlineEncryptedAndRsaSha512) {
  const auto ed25519 = make_ssh_key(home_ / ".ssh", "id_test");
  const auto encrypted = make_ssh_key(home_ / ".ssh", "id_locked", "ed25519", "right phrase");
  const auto rsa = make_ssh_key(keys_.path(), "id_rsa", "rsa");
  SshTestServer server({public_key_text(ed25519.string() + ".pub"),
                        public_key_text(encrypted.string() + ".pub"), public_key_text(rsa.string() + ".pub")},
                       {"PubkeyAcceptedAlgorithms rsa-sha2-512,ssh-ed25519"});
  trust(server);

  opens(key_tunnel(server.port(), "~/.ssh/id_test"));
  opens(key_tunnel(server.port(), rsa.string()));

  auto locked = key_tunnel(server.port(), "~/.ssh/id_locked");
  locked.passphrase = "right phrase";
  opens(locked);
  locked.passphrase = "wrong phrase";
  fails_with(locked,
             "Failed to load SSH private key from ~/.ssh/id_locked: the key could not be decoded (wrong "
             "passphrase, or not a supported private key format)");

  // A usable path wins over the inline key; an empty path leaves the inline key.
  std::ifstream in(ed25519);
  std::stringstream text;
  text << in.rdbuf();
  auto inline_key = key_tunnel(server.port(), "");
  inline_key.private_key = text.str();
  opens(inline_key);
  inline_key.private_key_path = "~/.ssh/missing";
  fails_with(inline_key, "Failed to load SSH private key from ~/.ssh/missing: No such file or directory");
  // Only a regular file of a key's size is read: no device read for ever, no directory, no FIFO
  // waiting for a writer.
  const std::string fifo = (keys_.path() / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {std::string("/dev/zero"), keys_.path().string(), fifo}) {
    inline_key.private_key_path = path;
    fails_with(inline_key, "Failed to load SSH private key from " + path + ": not a regular file");
  }
  const std::string big = (keys_.path() / "big").string();
  std::ofstream(big, std::ios::binary) << std::string((1 << 20) + 1, 'k');
  inline_key.private_key_path = big;
  fails_with(inline_key, "Failed to load SSH private key from " + big +
                             ": the file is larger than 1048576 bytes, which no private key is");
  inline_key.private_key_path.reset();
  inline_key.private_key = "not a key";
  fails_with(inline_key,
             "Failed to parse SSH private key: the key could not be decoded (it may need a passphrase, "
             "or is not a supported private key format)");
  inline_key.private_key.reset();
  fails_with(inline_key, "SSH key auth selected but no private key was provided");
}

TEST_F(SshAuthTest, PuttyKeysOfBothFormats) {
  const auto source = make_ssh_key(keys_.path(), "id_putty");
  const auto rsa_source = make_ssh_key(keys_.path(), "id_putty_rsa", "rsa");
  SshTestServer server(
      {public_key_text(source.string() + ".pub"), public_key_text(rsa_source.string() + ".pub")});
  trust(server);
  const auto phrase = keys_.write_file("phrase", "putty phrase\n");
  struct Case {
    std::filesystem::path source;
    std::string name;
    std::vector<std::string> options;
    std::optional<std::string> passphrase;
  };
  const Case cases[] = {
      {source, "v3.ppk", {"--new-passphrase", phrase.string()}, "putty phrase"},
      {source, "v3-plain.ppk", {}, std::nullopt},
      {rsa_source,
       "v2.ppk",
       {"--ppk-param", "version=2", "--new-passphrase", phrase.string()},
       "putty phrase"},
  };
  for (const auto& c : cases) {
    const auto out = keys_.path() / c.name;
    std::vector<std::string> argv{"puttygen", c.source.string(), "-O", "private", "-o", out.string()};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    ASSERT_EQ(run_tool(argv), 0) << c.name;
    auto t = key_tunnel(server.port(), out.string());
    t.passphrase = c.passphrase;
    opens(t);
  }
  auto wrong = key_tunnel(server.port(), (keys_.path() / "v3.ppk").string());
  wrong.passphrase = "nope";
  fails_with(wrong, "Failed to load SSH private key from " + (keys_.path() / "v3.ppk").string() +
                        ": wrong passphrase for the PuTTY key (its MAC does not match)");
}

TEST_F(SshAuthTest, AgentOffersItsKeysInOrderAndTellsItsFailuresApart) {
  const auto stranger = make_ssh_key(keys_.path(), "stranger");
  const auto known = make_ssh_key(keys_.path(), "known");
  SshTestServer server({public_key_text(known.string() + ".pub")});
  trust(server);
  auto t = tunnel(server.port());
  t.auth_method = SshAuthMethod::Agent;

  ::unsetenv("SSH_AUTH_SOCK");
  fails_with(
      t, "No SSH agent available (is SSH_AUTH_SOCK set?): Environment variable `SSH_AUTH_SOCK` not found");
  ::setenv("SSH_AUTH_SOCK", (keys_.path() / "nothing-here").c_str(), 1);
  fails_with(
      t,
      "No SSH agent available (is SSH_AUTH_SOCK set?): Unable to connect to ssh-agent. The environment "
      "variable `SSH_AUTH_SOCK` was set, but it points to a nonexistent file or directory.");

  SshAgent agent(keys_.path());
  ::setenv("SSH_AUTH_SOCK", agent.socket().c_str(), 1);
  fails_with(t, "SSH agent has no identities loaded");
  agent.add(stranger);
  fails_with(t, "SSH agent authentication rejected (no identity accepted)");
  agent.add(known);
  opens(t);
}

TEST_F(SshAuthTest, AnAgentOfCertificatesOnlyIsRejectedNotEmpty) {
  const auto ca = make_ssh_key(keys_.path(), "ca");
  const auto key = make_ssh_key(keys_.path(), "certified");
  ASSERT_EQ(run_tool({"ssh-keygen", "-q", "-s", ca.string(), "-I", "id", "-n", "qmssh", "-V", "+1h",
                      key.string() + ".pub"}),
            0);
  SshTestServer server({public_key_text(key.string() + ".pub")});
  trust(server);
  SshAgent agent(keys_.path());
  agent.add(key);  // the key and its certificate
  agent.remove(key.string() + ".pub");
  ::setenv("SSH_AUTH_SOCK", agent.socket().c_str(), 1);
  auto t = tunnel(server.port());
  t.auth_method = SshAuthMethod::Agent;
  fails_with(t, "SSH agent authentication rejected (no identity accepted)");
}

}  // namespace
}  // namespace quillmere::testing
