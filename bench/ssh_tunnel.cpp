// Throughput through an SSH tunnel: ours (open_ssh_tunnel) against OpenSSH's `ssh -L`, both to
// the same local sshd (scripts/test-servers: 127.0.0.1:2222) and the same sink. Each iteration
// sends 64 MiB through a fresh forwarded connection, half-closes, and waits for the sink's
// one-byte receipt. Run: eval "$(scripts/test-servers env)"; build/bench/bench_ssh_tunnel
#include "providers/database/runtime/ssh/ssh_tunnel.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "domain/connections/connection_config.h"

namespace {

using namespace quillmere;

// Both measures start a sink on a loopback port, put a forwarder in front of it and pass the
// forwarder's local port to the same sending loop, so that only the forwarding differs. The sink's
// thread serves one connection after another until its destructor shuts the listener. Before
// either runs, main points HOME at a temporary directory whose known_hosts holds the local sshd's
// key, and it removes that directory at the end.
constexpr std::size_t kPayload = 64u << 20;

// Returns a socket the caller must close, or -1 with nothing left open, so it can be called
// repeatedly to poll a port that is not listening yet.
int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads each connection to its end, then answers one byte.
class Sink {
 public:
  // The port is left at 0, so the kernel picks a free one and getsockname reads it back. The
  // socket listens before the constructor returns, so a client can connect at once even if the
  // thread has not reached accept.
  Sink() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t size = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
    ::listen(listener_, 16);
    thread_ = std::thread([this] {
      std::vector<char> buffer(1 << 16);
      for (;;) {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        // recv returns 0 once the sender has half-closed and all its bytes are read, so the
        // receipt confirms the end of the stream.
        while (::recv(fd, buffer.data(), buffer.size(), 0) > 0) {
        }
        ::send(fd, "k", 1, MSG_NOSIGNAL);
        ::close(fd);
      }
    });
  }
  // On Linux the shutdown wakes a thread blocked in accept, which then fails and ends the loop.
  // The join also waits for a connection still being served.
  ~Sink() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  int listener_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

void push_through(benchmark::State& state, std::uint16_t port) {
  const std::string chunk(1 << 16, 'x');
  for (auto _ : state) {
    const int fd = connect_to(port);
    if (fd < 0) {
      state.SkipWithError("cannot connect to the tunnel");
      return;
    }
    for (std::size_t sent = 0; sent < kPayload;) {
      // send may take less than the chunk, so the real count is added. With full sends, 1024
      // chunks of 65,536 bytes make exactly 64 MiB. MSG_NOSIGNAL turns a broken connection into an
      // error return instead of a SIGPIPE that would end the program.
      const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    // Waiting for the receipt keeps the clock running until the data has crossed the tunnel, not
    // just entered local buffers. The half-close must come first, or the sink would go on reading
    // and both sides would wait.
    char receipt = 0;
    if (::recv(fd, &receipt, 1, 0) != 1) state.SkipWithError("no receipt from the sink");
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
}

// An unset variable reads as an empty string, so callers can build a std::string from the result
// or test its first character without a null check.
const char* env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string host_key_line() {
  std::ifstream in(env("QM_TEST_SSH_HOST_KEY"));
  std::string type, blob;
  in >> type >> blob;
  // known_hosts puts the host in brackets when the port is not 22. Only the first two fields of
  // the key file are used, which drops a trailing comment.
  return "[127.0.0.1]:2222 " + type + " " + blob + "\n";
}

void BM_OurTunnel(benchmark::State& state) {
  Sink sink;
  SSHTunnelConfig tunnel;
  tunnel.enabled = true;
  tunnel.host = "127.0.0.1";
  tunnel.port = 2222;
  tunnel.username = env("QM_TEST_SSH_USER");
  tunnel.auth_method = SshAuthMethod::PrivateKey;
  tunnel.private_key_path = env("QM_TEST_SSH_KEY");
  // The sink is declared before the handle, so it is destroyed after it.
  auto handle = open_ssh_tunnel(tunnel, "127.0.0.1", sink.port(), nullptr);
  push_through(state, handle->local_port());
}

void BM_OpenSshForward(benchmark::State& state) {
  Sink sink;
  // The path is handed to ssh explicitly because ssh takes its default from the user's account
  // entry and not from HOME.
  const std::string known_hosts = std::filesystem::path(env("HOME")) / ".ssh/known_hosts";
  // Binding to port 0 finds a free local port. The probe is closed again before the fork so that
  // ssh can bind the port itself.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t size = sizeof a;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &size);
  const std::uint16_t local = ntohs(a.sin_port);
  ::close(probe);
  const std::string forward =
      "127.0.0.1:" + std::to_string(local) + ":127.0.0.1:" + std::to_string(sink.port());
  const std::string login = std::string(env("QM_TEST_SSH_USER")) + "@127.0.0.1";
  const pid_t pid = ::fork();
  // execlp returns only on failure, and _exit then ends the child without running the exit
  // handlers it inherited from the benchmark.
  if (pid == 0) {
    ::execlp("ssh", "ssh", "-N", "-p", "2222", "-o", ("UserKnownHostsFile=" + known_hosts).c_str(), "-o",
             "StrictHostKeyChecking=yes", "-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes", "-o",
             "ExitOnForwardFailure=yes", "-i", env("QM_TEST_SSH_KEY"), "-L", forward.c_str(), login.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int fd = -1;
  // Tries for about 5 seconds, 100 times with 50 ms between, until ssh listens. The successful
  // probe is closed unused, and the sink treats it as an empty connection.
  for (int i = 0; i < 100 && (fd = connect_to(local)) < 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (fd >= 0) ::close(fd);
  push_through(state, local);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (!*env("QM_TEST_SSH_HOST_KEY")) {
    std::fprintf(
        stderr,
        "start the local sshd first: scripts/test-servers start; eval \"$(scripts/test-servers env)\"\n");
    return 2;
  }
  // A HOME of its own whose known_hosts trusts the local sshd, for both clients.
  const auto home = std::filesystem::temp_directory_path() / ("qm-bench-ssh-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home / ".ssh");
  // The temporary stream is closed at the end of this statement, so the line is on file before a
  // client reads it.
  std::ofstream(home / ".ssh/known_hosts") << host_key_line();
  ::setenv("HOME", home.c_str(), 1);
  // Wall time is needed because much of the work happens in other threads and processes, outside
  // the CPU time of the benchmark thread.
  benchmark::RegisterBenchmark("tunnel/ours", BM_OurTunnel)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("tunnel/ssh -L", BM_OpenSshForward)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(home);
  return 0;
}
