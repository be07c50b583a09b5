/*
 * Tells a lost server from a failed statement by opening a bare TCP connection to the host and
 * port in the stored connection string. probe_connection_liveness takes that string from the pool,
 * liveness_endpoint cuts it down to host and port, and tcp_endpoint_accepts resolves and connects
 * on a detached thread, with one deadline shared by the waiting caller and the thread.
 * resolve_liveness_error then turns the outcome into the error to report, so it belongs after the
 * probe.
 */
#include "providers/database/runtime/liveness_probe.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <memory>
#include <thread>

#include "providers/database/runtime/connection_pool.h"
#include "support/error/connection_errors.h"
#include "support/runtime/detached_threads.h"
#include "support/runtime/signal_stack.h"
#include "support/text/trim_space.h"

namespace quillmere {

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

constexpr std::string_view kProbeMarker = "probe_liveness";
constexpr std::chrono::milliseconds kProbeLimit{2000};

// An optional leading "+" then digits only, at most 65535.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so value is at most 65535 before the next multiplication and a
    // long run of digits cannot overflow 32 bits.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// Owns one socket descriptor.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

bool connect_before(const addrinfo& address, SteadyTime deadline) {
  Socket socket(
      ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol));
  const int raw = socket.fd();
  if (raw < 0) return false;
  if (::connect(raw, address.ai_addr, address.ai_addrlen) == 0) return true;
  // A nonblocking connect normally reports EINPROGRESS while the handshake runs; any other error
  // is a final failure for this address.
  if (errno != EINPROGRESS) return false;
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // poll takes a negative timeout as "wait forever", so an expired deadline must end here. A
  // remainder under 1 ms is cut to 0 and counts as expired too.
  if (left.count() <= 0) return false;
  pollfd watch{raw, POLLOUT, 0};
  if (::poll(&watch, 1, static_cast<int>(left.count())) != 1) return false;
  int error = 0;
  socklen_t size = sizeof error;
  // Writable only means that the attempt has ended, a refused one included; SO_ERROR is 0 only if
  // it succeeded.
  return ::getsockopt(raw, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

struct AddrInfoFree {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddrInfoPtr = std::unique_ptr<addrinfo, AddrInfoFree>;

bool try_addresses(const LivenessEndpoint& endpoint, SteadyTime deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo may list the same address once per type, and each repeat
  // would cost another attempt.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(endpoint.port);
  if (::getaddrinfo(endpoint.host.c_str(), port.c_str(), &hints, &found) != 0) return false;
  AddrInfoPtr list(found);
  for (const addrinfo* address = list.get(); address; address = address->ai_next) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (connect_before(*address, deadline)) return true;
  }
  return false;
}

}  // namespace

bool error_requests_liveness_probe(const AppError& error) {
  return error.detail(std::string(kProbeMarker)).has_value();
}

std::optional<LivenessEndpoint> liveness_endpoint(std::string_view text) {
  if (auto scheme = text.find("://"); scheme != std::string_view::npos) text.remove_prefix(scheme + 3);
  // User info goes before the path is cut, and at the last "@", so a password may hold "/" or "@":
  // "u:a/b@c@db:5432/x" leaves "db:5432/x", then "db:5432".
  if (auto at = text.rfind('@'); at != std::string_view::npos) text.remove_prefix(at + 1);
  text = text.substr(0, text.find_first_of("/?"));
  text = trim_space(text);
  if (text.empty()) return std::nullopt;

  std::string_view host;
  std::string_view port;
  if (text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // For "[::1]:5432" close is 4, so the host is "::1" and the port text starts at 6.
    host = text.substr(1, close - 1);
    if (close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    port = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    // A second colon means IPv6 without brackets, where "::1:5432" could be all address or address
    // and port.
    if (host.empty() || host.find(':') != std::string_view::npos) return std::nullopt;
  }
  auto number = parse_port(port);
  if (!number) return std::nullopt;
  return LivenessEndpoint{std::string(host), *number};
}

bool tcp_endpoint_accepts(const LivenessEndpoint& endpoint, std::chrono::milliseconds limit) {
  const SteadyTime deadline = std::chrono::steady_clock::now() + limit;
  // Name resolution cannot be given a limit, so the attempt runs on a thread of its own that is
  // left behind when the limit passes.
  auto answer = std::make_shared<std::promise<bool>>();
  std::future<bool> accepted = answer->get_future();
  // Everything is captured by value because the thread may outlive this call; the shared promise
  // gives a late answer somewhere to go.
  start_detached_thread([endpoint, deadline, answer] {
    use_alternate_signal_stack();
    answer->set_value(try_addresses(endpoint, deadline));
  });
  if (accepted.wait_until(deadline) != std::future_status::ready) return false;
  return accepted.get();
}

LivenessOutcome probe_connection_liveness(ConnectionPool& pool, const std::string& connection_id) {
  auto stored = pool.stored_entry(connection_id);
  if (!stored) return std::nullopt;
  auto endpoint = liveness_endpoint(stored->connection_string);
  if (!endpoint) return std::nullopt;
  return tcp_endpoint_accepts(*endpoint, kProbeLimit);
}

AppError resolve_liveness_error(AppError error, LivenessOutcome outcome) {
  // An empty optional does not equal false, so an undetermined outcome keeps the original error,
  // just as a reachable server does.
  if (outcome == false) {
    return connection_lost_error();
  }
  error.remove_detail(std::string(kProbeMarker));
  return error;
}

}  // namespace quillmere
