/*
 * Covers the path from a pool timeout to a lost connection. A connection string is parsed to a
 * host and port, the port is tried over TCP, and the answer either replaces the error with
 * CONN_011 or only strips its probe_liveness marker. The socket tests use real loopback ports,
 * while the pool tests take their scripted provider from the fixture. Marking a connection lost is
 * checked to leave alone connections that are in error, reconnecting, disconnected or unknown.
 */
#include "providers/database/runtime/liveness_probe.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "pool_fixture.h"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

TEST(LivenessEndpoint, ParsesTheConnectionStringShapes) {
  const std::vector<std::pair<std::string, std::optional<LivenessEndpoint>>> cases = {
      {"postgres://u:p@db.example:5432/app?sslmode=require", LivenessEndpoint{"db.example", 5432}},
      {"mysql://user:p@ss@word@10.0.0.7:3306/x", LivenessEndpoint{"10.0.0.7", 3306}},
      {"postgres://[::1]:5432/db", LivenessEndpoint{"::1", 5432}},
      {"localhost:6379", LivenessEndpoint{"localhost", 6379}},
      {"redis://h:+6379", LivenessEndpoint{"h", 6379}},
      {"  redis://h:0  ", LivenessEndpoint{"h", 0}},
      {"postgres://[::1]/db", std::nullopt},
      {"postgres://[::1/db", std::nullopt},
      {"postgres://::1:5432/db", std::nullopt},
      {"postgres://h:65536/db", std::nullopt},
      {"postgres://h:/db", std::nullopt},
      {"postgres://h:-1/db", std::nullopt},
      {"postgres://h:+/db", std::nullopt},
      {"postgres://h:5a/db", std::nullopt},
      {"postgres://:5432/db", std::nullopt},
      {"postgres://h/db", std::nullopt},
      {"sqlite:///home/me/app.db", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(liveness_endpoint(text), expected) << text;
}

// A loopback port that was bound and released: nothing listens there.
std::uint16_t closed_local_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Port 0 in the zeroed address let the kernel pick a free port; getsockname writes the picked
  // one back. The size goes in as the buffer length and comes out as the length written.
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

TEST(TcpEndpointAccepts, AnswersForAListenerAndForAClosedPort) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The kernel completes the handshake for a listening socket by itself, so the probe succeeds
  // although the test never calls accept.
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t size = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  EXPECT_TRUE(tcp_endpoint_accepts({"127.0.0.1", ntohs(address.sin_port)}, 2000ms));
  ::close(listener);
  EXPECT_FALSE(tcp_endpoint_accepts({"127.0.0.1", closed_local_port()}, 2000ms));
}

class LivenessTest : public PoolTest {};

TEST_F(LivenessTest, ClosedLocalPortTurnsTheErrorIntoConn011AndMarksTheConnectionLost) {
  // The build succeeds despite the closed port because the provider is a fake; only the probe
  // opens a real socket.
  pool_build_entry(*pool_, "c1",
                   entry("postgres://u:p@127.0.0.1:" + std::to_string(closed_local_port()) + "/db"), nullptr);
  AppError incoming = AppError(AppErrorKind::CONN_005, "pool timed out").with_detail("probe_liveness", "1");
  ASSERT_TRUE(error_requests_liveness_probe(incoming));
  AppError resolved = resolve_liveness_error(incoming, probe_connection_liveness(*pool_, "c1"));
  EXPECT_TRUE(resolved.is(AppErrorKind::CONN_011));
  EXPECT_EQ(resolved.message(), "Connection lost - the database server is unreachable");
  EXPECT_FALSE(resolved.context());

  pool_mark_connection_lost(*pool_, "c1", resolved.message());
  EXPECT_EQ(record("c1").state, ConnectionState::Error);
  EXPECT_EQ(emitter_->last()["errorMessage"], resolved.message());
  // Reported once: a connection already in error is left alone.
  const auto sent = emitter_->events().size();
  pool_mark_connection_lost(*pool_, "c1", "again");
  EXPECT_EQ(emitter_->events().size(), sent);
  EXPECT_EQ(record("c1").error_message, resolved.message());
}

TEST_F(LivenessTest, UndeterminedProbeOnlyDropsTheMarker) {
  // A file path holds no host and port, and the second id has no entry. Both give nullopt, which
  // means undetermined and must not be taken for unreachable.
  pool_build_entry(*pool_, "c1", entry("/var/lib/app.db"), nullptr);
  EXPECT_EQ(probe_connection_liveness(*pool_, "c1"), std::nullopt);
  EXPECT_EQ(probe_connection_liveness(*pool_, "unknown"), std::nullopt);

  AppError only_marker = AppError(AppErrorKind::CONN_005, "slow").with_detail("probe_liveness", "1");
  AppError kept = resolve_liveness_error(only_marker, std::nullopt);
  EXPECT_TRUE(kept.is(AppErrorKind::CONN_005));
  EXPECT_EQ(kept.message(), "slow");
  // The marker was the only detail, so the context is absent afterwards, not an empty map.
  EXPECT_FALSE(kept.context());

  AppError more =
      AppError(AppErrorKind::CONN_005, "slow").with_detail("probe_liveness", "1").with_detail("a", "b");
  // An endpoint that answered keeps the error as well, and other details survive: of
  // probe_liveness and a, only a remains.
  EXPECT_EQ(resolve_liveness_error(more, true).context(), (ErrorContext{{"a", "b"}}));
}

TEST_F(LivenessTest, ConnectionLostMovesOnlyConnectedConnections) {
  for (ConnectionState state : {ConnectionState::Reconnecting, ConnectionState::Disconnected}) {
    // No connection was built here: setting the state is enough to create the record that is read
    // below.
    pool_set_state(*pool_, "c1", state, StatusOrigin::System);
    pool_mark_connection_lost(*pool_, "c1", "lost");
    EXPECT_EQ(record("c1").state, state);
  }
  pool_mark_connection_lost(*pool_, "never-seen", "lost");
  // Marking an unknown id must not create a record for it.
  EXPECT_FALSE(pool_runtime_state_get(*pool_, "never-seen"));
}

}  // namespace
}  // namespace quillmere::testing
