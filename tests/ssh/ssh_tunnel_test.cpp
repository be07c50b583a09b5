#include "providers/database/runtime/ssh/ssh_tunnel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include "providers/database/runtime/ssh/ssh_connect_abort.h"
#include "ssh/ssh_fixture.h"
#include "support/expect_app_error.h"
#include "support/silent_listener.h"

namespace quillmere::testing {
namespace {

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
  const timeval limit{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

// Echoes every connection back until its end of stream, then closes it. Bounded: at most 8
// connections, each served on its own thread.
class EchoServer {
 public:
  EchoServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t size = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
    ::listen(listener_, 8);
    thread_ = std::thread([this] {
      std::vector<std::thread> served;
      for (int i = 0; i < 8; ++i) {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) break;
        served.emplace_back([fd] {
          char buffer[16384];
          for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            for (ssize_t done = 0; done < n;) {
              const ssize_t w = ::send(fd, buffer + done, static_cast<std::size_t>(n - done), MSG_NOSIGNAL);
              if (w <= 0) break;
              done += w;
            }
          }
          ::close(fd);
        });
      }
      for (auto& t : served) t.join();
    });
  }
  ~EchoServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

std::string pattern(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7919 + i / 256) & 0xff);
  return data;
}

// Sends `data` (on a thread of its own, so that neither side waits for the other), optionally
// half-closes, and reads `expected` bytes or until end of stream.
std::string round_trip(int fd, const std::string& data, bool half_close, std::size_t expected) {
  std::thread writer([&] {
    for (std::size_t done = 0; done < data.size();) {
      const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (half_close) ::shutdown(fd, SHUT_WR);
  });
  std::string out;
  char buffer[65536];
  while (out.size() < expected || half_close) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  writer.join();
  return out;
}

class SshTunnelTest : public SshTest {};

TEST_F(SshTunnelTest, OneMebibyteComesBackIntactAlsoAfterALocalHalfClose) {
  EchoServer echo;
  auto handle = open_ssh_tunnel(tunnel(), "127.0.0.1", echo.port(), nullptr);
  EXPECT_EQ(handle->local_host(), "127.0.0.1");
  const std::string data = pattern(1 << 20);
  for (bool half_close : {false, true}) {
    const int fd = connect_to(handle->local_port());
    ASSERT_GE(fd, 0);
    const std::string back = round_trip(fd, data, half_close, data.size());
    EXPECT_EQ(back.size(), data.size()) << "half_close=" << half_close;
    EXPECT_TRUE(back == data) << "half_close=" << half_close;
    ::close(fd);
  }
  EXPECT_FALSE(handle->finished());
}

// The open descriptors with what each refers to ("socket:[inode]", "pipe:[inode]", a path), so
// that a descriptor number reused for a new socket does not pass for the old one.
std::set<std::string> open_descriptors() {
  // The listing's own descriptor is left out: its number is whichever was free at the time.
  const std::string listing = "/proc/" + std::to_string(::getpid()) + "/fd";
  std::set<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code gone;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), gone);
    if (!gone && target != listing) out.insert(entry.path().filename().string() + " " + target.string());
  }
  return out;
}

// Those of `now` that were not open in `before`.
std::vector<std::string> opened_since(const std::set<std::string>& before, const std::set<std::string>& now) {
  std::vector<std::string> out;
  std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(out));
  return out;
}

TEST_F(SshTunnelTest, DroppingTheHandleFreesThePortAndAnOpenForwardLivesOn) {
  EchoServer echo;
  // Compared by identity, not by count: what an earlier test's session still closes meanwhile
  // must neither hide a leak nor count as one.
  const std::set<std::string> before = open_descriptors();
  auto handle = open_ssh_tunnel(tunnel(), "127.0.0.1", echo.port(), nullptr);
  const std::uint16_t port = handle->local_port();
  const int open = connect_to(port);
  ASSERT_GE(open, 0);
  EXPECT_EQ(round_trip(open, "before", false, 6), "before");
  handle.reset();
  EXPECT_EQ(connect_to(port), -1);
  EXPECT_EQ(round_trip(open, "after the handle went", false, 21), "after the handle went");
  ::close(open);
  // With its last forward the session ends and gives back its socket, listener and wake pipe.
  for (int i = 0; i < 100 && !opened_since(before, open_descriptors()).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(opened_since(before, open_descriptors()), std::vector<std::string>{});
}

TEST_F(SshTunnelTest, ATargetTheServerCannotReachClosesOnlyThatConnection) {
  auto handle = open_ssh_tunnel(tunnel(), "127.0.0.1", free_loopback_port(), nullptr);
  const int fd = connect_to(handle->local_port());
  ASSERT_GE(fd, 0);
  char byte;
  EXPECT_LE(::recv(fd, &byte, 1, 0), 0);
  ::close(fd);
  EXPECT_FALSE(handle->finished());
}

TEST_F(SshTunnelTest, SshHostsThatWouldReachKnownHostsAsPatternsAreRefusedBeforeConnecting) {
  for (const std::string host : {"a,b", "*.example", "h?", "!h", "[h]", "h|1", "#h", "h h", "h\tx", "h\n"}) {
    auto t = tunnel();
    t.host = host;
    expect_app_error([&] { open_ssh_tunnel(t, "127.0.0.1", 1, nullptr); }, AppErrorKind::SSH_001,
                     "SSH host \"" + host +
                         "\" is not a host name: remove white space, control characters and any of "
                         ", * ? ! [ ] | #");
  }
}

TEST_F(SshTunnelTest, KeepAlivesGoEveryIntervalAndNoneForZero) {
  for (const std::uint32_t interval : {0u, 1u}) {
    SshTestServer server({}, {"LogLevel DEBUG1"});
    trust(server);
    auto t = tunnel(server.port());
    t.keep_alive_interval = interval;
    auto handle = open_ssh_tunnel(t, "127.0.0.1", 1, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    std::ifstream in(server.dir() / "sshd.log");
    std::stringstream log;
    log << in.rdbuf();
    EXPECT_EQ(log.str().find("keepalive@openssh.com") != std::string::npos, interval > 0) << interval;
  }
}

// A host that accepts the TCP connection and never sends its SSH banner: the connect ends at the
// connection timeout, not at libssh's own limits.
TEST_F(SshTunnelTest, ASilentServerEndsTheConnectAtTheConnectionTimeout) {
  SilentListener silent;
  const auto t = tunnel(silent.port());
  for (const auto timeout : {std::chrono::milliseconds(1500), std::chrono::milliseconds(3000)}) {
    const auto start = std::chrono::steady_clock::now();
    expect_app_error(
        [&] {
          open_ssh_tunnel(t, "127.0.0.1", 1, nullptr, {timeout, nullptr});
        },
        AppErrorKind::SSH_001,
        "SSH connect to 127.0.0.1:" + std::to_string(silent.port()) +
            " failed: no SSH handshake within the connection timeout of " +
            (timeout.count() == 3000 ? std::string("3 s") : std::string("1500 ms")));
    // Not before the timeout, and far sooner than libssh's own limits would end it.
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, timeout);
    EXPECT_LT(took, timeout + std::chrono::seconds(20));
  }
  EXPECT_GE(silent.accepted(), 2u);
}

// An abort from another thread (a disconnect or delete) ends the connect at once, long before its
// timeout; an abort that came first ends it before it connects.
TEST_F(SshTunnelTest, AnAbortEndsAConnectToASilentServerAtOnce) {
  SilentListener silent;
  const auto t = tunnel(silent.port());
  const std::string ended = "SSH connect to 127.0.0.1:" + std::to_string(silent.port()) +
                            " was ended: the connection was disconnected or deleted";
  auto abort = std::make_shared<SshConnectAbort>();
  const auto start = std::chrono::steady_clock::now();
  std::thread aborting([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    abort->abort();
  });
  expect_app_error(
      [&] {
        open_ssh_tunnel(t, "127.0.0.1", 1, nullptr, {std::chrono::seconds(60), abort});
      },
      AppErrorKind::SSH_001, ended);
  aborting.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));  // the timeout is 60 s
  EXPECT_EQ(silent.accepted(), 1u);
  expect_app_error(
      [&] {
        open_ssh_tunnel(t, "127.0.0.1", 1, nullptr, {std::chrono::seconds(60), abort});
      },
      AppErrorKind::SSH_001, ended);
  EXPECT_EQ(silent.accepted(), 1u);

  // Through the registry of connects in progress, by connection id: only that id's connect ends.
  const SshConnectRegistration mine("conn-a", std::make_shared<SshConnectAbort>());
  const SshConnectRegistration other("conn-b", std::make_shared<SshConnectAbort>());
  abort_ssh_connects("conn-a");
  EXPECT_TRUE(mine.abort()->aborted());
  EXPECT_FALSE(other.abort()->aborted());
}

// A working server is not hurried by a short timeout: the budget is the connect's, not each call's,
// and the tunnel works after it.
TEST_F(SshTunnelTest, AShortTimeoutStillConnectsToAServerThatAnswers) {
  EchoServer echo;
  auto handle =
      open_ssh_tunnel(tunnel(), "127.0.0.1", echo.port(), nullptr, {std::chrono::seconds(5), nullptr});
  const int fd = connect_to(handle->local_port());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(round_trip(fd, "hello", false, 5), "hello");
  ::close(fd);
}

TEST_F(SshTunnelTest, ConnectFailureNamesTheServer) {
  auto t = tunnel(free_loopback_port());
  expect_app_error([&] { open_ssh_tunnel(t, "127.0.0.1", 1, nullptr); }, AppErrorKind::SSH_001,
                   "SSH connect to 127.0.0.1:" + std::to_string(t.port) + " failed: Connection refused");
}

}  // namespace
}  // namespace quillmere::testing
