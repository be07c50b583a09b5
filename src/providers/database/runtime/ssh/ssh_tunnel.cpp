#include "providers/database/runtime/ssh/ssh_tunnel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <libssh/callbacks.h>
#include <libssh/server.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include "domain/connections/connection_config.h"
#include "providers/database/runtime/ssh/host_key_check.h"
#include "providers/database/runtime/ssh/ssh_auth.h"
#include "providers/database/runtime/ssh/ssh_connect_abort.h"
#include "providers/database/runtime/ssh/ssh_handles.h"
#include "providers/database/runtime/ssh/ssh_library.h"
#include "providers/database/runtime/tcp_connect.h"
#include "support/crypto/bytes.h"
#include "support/crypto/secret_text.h"
#include "support/error/app_error.h"
#include "support/error/connection_errors.h"

namespace quillmere {

namespace {

constexpr std::size_t kReadBuffer = 65536;
// Channel data waiting for a slow local reader; beyond it the channel is not read, so the SSH
// window holds the server back.
constexpr std::size_t kPendingLimit = 4 * kReadBuffer;
// libssh ends each blocking call after 10 s by default. Once the tunnel is up its blocking calls
// (opening a channel) wait this long: it only ends a server that stopped answering. Connecting and
// authenticating are bounded by the connection timeout instead (ConnectWatch).
constexpr long kChannelCallTimeoutSeconds = 300;
constexpr auto kListenerCloseWait = std::chrono::seconds(10);

[[noreturn]] void fail(std::string message) { throw AppError(AppErrorKind::SSH_001, std::move(message)); }

std::string system_text(int error) { return std::system_category().message(error); }

// An SSH session over a socket of ours: libssh does not close a socket it was given, so the socket
// is declared first and closed after the session is freed.
struct SshConnection {
  SocketFd socket;
  SshSessionPtr session;
};

struct EventFree {
  void operator()(ssh_event event) const { ssh_event_free(event); }
};

// One accepted local connection and its channel.
struct Forward {
  SocketFd local;
  SshChannelPtr channel;
  std::string to_local;
  bool local_eof = false;
  bool remote_eof = false;
  bool done = false;

  // What went through may carry secrets (a password sent in the clear inside the tunnel).
  ~Forward() { wipe_text(to_local); }
};

}  // namespace

// Shared by the handle (which asks the listener to close) and the tunnel's thread.
struct TunnelState {
  std::atomic<bool> stop_accepting{false};
  // Set when the process ends its tunnels: the loop closes every forward and returns.
  std::atomic<bool> shut_down{false};
  std::atomic<bool> accept_ended{false};
  std::promise<void> loop_ended;
  SocketFd wake_read;
  SocketFd wake_write;
  std::promise<void> listener_closed;
  std::once_flag listener_closed_once;

  void mark_listener_closed() {
    accept_ended = true;
    std::call_once(listener_closed_once, [this] { listener_closed.set_value(); });
  }
};

namespace {

class TunnelLoop {
 public:
  TunnelLoop(std::shared_ptr<TunnelState> state, SshConnection connection, SocketFd listener,
             std::string target_host, std::uint16_t target_port, std::uint32_t keep_alive_seconds)
      : state_(std::move(state)),
        ssh_socket_(std::move(connection.socket)),
        session_(std::move(connection.session)),
        listener_(std::move(listener)),
        target_host_(std::move(target_host)),
        target_port_(target_port),
        keep_alive_(keep_alive_seconds),
        buffer_(kReadBuffer, '\0') {}
  // The last bytes read from a local connection stay in the buffer, and they may carry a password
  // sent in the clear inside the tunnel (an HTTP header, a Redis AUTH).
  ~TunnelLoop() { wipe_text(buffer_); }
  TunnelLoop(const TunnelLoop&) = delete;
  TunnelLoop& operator=(const TunnelLoop&) = delete;

  void run() {
    std::unique_ptr<ssh_event_struct, EventFree> event(ssh_event_new());
    if (event) ssh_event_add_session(event.get(), session_.get());
    auto next_keep_alive = std::chrono::steady_clock::now() + keep_alive_;
    while ((listener_.get() >= 0 || !forwards_.empty()) && !state_->shut_down) {
      if (listener_.get() >= 0 && (state_->stop_accepting || !session_alive())) close_listener();
      if (!session_alive()) break;
      std::vector<pollfd> fds;
      fds.push_back({state_->wake_read.get(), POLLIN, 0});
      fds.push_back({ssh_get_fd(session_.get()), POLLIN, 0});
      fds.push_back({listener_.get(), static_cast<short>(listener_.get() >= 0 ? POLLIN : 0), 0});
      bool pending = false;
      for (auto& f : forwards_) {
        short events = 0;
        if (!f->local_eof && ssh_channel_window_size(f->channel.get()) > 0) events |= POLLIN;
        if (!f->to_local.empty()) events |= POLLOUT;
        if (f->to_local.size() < kPendingLimit && ssh_channel_poll(f->channel.get(), 0) != 0) pending = true;
        fds.push_back({f->local.get(), events, 0});
      }
      int timeout = pending ? 0 : 1000;
      if (keep_alive_.count() > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            next_keep_alive - std::chrono::steady_clock::now());
        timeout = std::min<int>(timeout, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
      }
      if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
      if (fds[0].revents) drain_wake();
      if (fds[1].revents && event) ssh_event_dopoll(event.get(), 0);
      if (fds[2].revents) accept_one();
      for (std::size_t i = 0; i < forwards_.size() && i + 3 < fds.size(); ++i)
        serve(*forwards_[i], fds[i + 3].revents);
      std::erase_if(forwards_, [](const std::unique_ptr<Forward>& f) { return f->done; });
      if (keep_alive_.count() > 0 && std::chrono::steady_clock::now() >= next_keep_alive) {
        ssh_send_keepalive(session_.get());
        next_keep_alive = std::chrono::steady_clock::now() + keep_alive_;
      }
    }
    close_listener();
    forwards_.clear();
    if (event) ssh_event_remove_session(event.get(), session_.get());
  }

 private:
  bool session_alive() const {
    return ssh_is_connected(session_.get()) &&
           !(ssh_get_status(session_.get()) & (SSH_CLOSED | SSH_CLOSED_ERROR));
  }

  void close_listener() {
    listener_ = SocketFd();
    state_->mark_listener_closed();
  }

  void drain_wake() {
    char sink[64];
    while (::read(state_->wake_read.get(), sink, sizeof sink) > 0) {
    }
  }

  void accept_one() {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    SocketFd local(
        ::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (local.get() < 0) {
      if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) return;
      close_listener();
      return;
    }
    char address[INET6_ADDRSTRLEN] = "127.0.0.1";
    int peer_port = 0;
    if (peer.ss_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(&peer);
      ::inet_ntop(AF_INET, &in->sin_addr, address, sizeof address);
      peer_port = ntohs(in->sin_port);
    }
    SshChannelPtr channel(ssh_channel_new(session_.get()));
    if (!channel || ssh_channel_open_forward(channel.get(), target_host_.c_str(), target_port_, address,
                                             peer_port) != SSH_OK) {
      return;  // the local connection is closed; the driver sees its own connection error
    }
    auto forward = std::make_unique<Forward>();
    forward->local = std::move(local);
    forward->channel = std::move(channel);
    forwards_.push_back(std::move(forward));
  }

  void serve(Forward& f, short revents) {
    // A reset local socket reports its error on every poll: the forward is over.
    if ((revents & POLLERR) || (f.local_eof && (revents & POLLHUP))) {
      f.done = true;
      return;
    }
    ssh_channel channel = f.channel.get();
    while (!f.remote_eof && f.to_local.size() < kPendingLimit) {
      const int n = ssh_channel_read_nonblocking(channel, buffer_.data(), kReadBuffer, 0);
      if (n > 0) {
        f.to_local.append(buffer_.data(), static_cast<std::size_t>(n));
        secure_wipe(buffer_.data(), static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 || ssh_channel_is_eof(channel) || ssh_channel_is_closed(channel)) f.remote_eof = true;
      break;
    }
    while (!f.to_local.empty()) {
      const ssize_t n = ::send(f.local.get(), f.to_local.data(), f.to_local.size(), MSG_NOSIGNAL);
      if (n > 0) {
        f.to_local.erase(0, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
      f.done = true;
      return;
    }
    if (f.remote_eof && f.to_local.empty()) {
      f.done = true;
      return;
    }
    if (f.local_eof || !(revents & (POLLIN | POLLHUP | POLLERR))) return;
    const std::size_t room = std::min<std::size_t>(kReadBuffer, ssh_channel_window_size(channel));
    if (room == 0) return;
    const ssize_t n = ::recv(f.local.get(), buffer_.data(), room, 0);
    if (n == 0) {
      ssh_channel_send_eof(channel);
      f.local_eof = true;
    } else if (n > 0) {
      if (ssh_channel_write(channel, buffer_.data(), static_cast<std::uint32_t>(n)) < 0) f.done = true;
      // Sent (libssh holds its own copy until it is encrypted): a password sent in the clear inside
      // the tunnel is not left here.
      secure_wipe(buffer_.data(), static_cast<std::size_t>(n));
    } else if (errno != EAGAIN && errno != EINTR) {
      f.done = true;
    }
  }

  std::shared_ptr<TunnelState> state_;
  SocketFd ssh_socket_;
  SshSessionPtr session_;
  SocketFd listener_;
  const std::string target_host_;
  const std::uint16_t target_port_;
  const std::chrono::seconds keep_alive_;
  std::string buffer_;
  std::vector<std::unique_ptr<Forward>> forwards_;
};

// Every tunnel thread the process started. The threads use libssh and OpenSSL until they end, so
// they must be over before those libraries clean up at exit: the registry is made when the first
// tunnel starts (after the libraries' own initialisation, so it is destroyed before their exit
// handlers run) and its destructor ends every tunnel it holds.
class TunnelThreads {
 public:
  ~TunnelThreads() { stop_all(kExitJoinWait); }

  void start(std::shared_ptr<TunnelState> state, std::shared_ptr<TunnelLoop> loop);

  // Ends every tunnel: open forwards are closed and each thread is joined, all within `bound`. A
  // thread still inside a blocking libssh call past the bound is left to the process's end.
  void stop_all(std::chrono::milliseconds bound);

 private:
  struct Entry {
    // Weak: a tunnel that has ended gives back its wake pipe whether or not it was reaped yet.
    std::weak_ptr<TunnelState> state;
    std::future<void> ended;
    std::thread thread;
  };

  // Joins the threads whose loop has returned. Caller holds mutex_.
  void reap_ended();

  // A bounded wait: past it the exit goes on.
  static constexpr std::chrono::milliseconds kExitJoinWait{2000};

  std::mutex mutex_;  // guards entries_
  std::vector<Entry> entries_;
};

TunnelThreads& tunnel_threads() {
  static TunnelThreads threads;
  return threads;
}

SocketFd bind_listener(std::uint16_t& port) {
  SocketFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) throw ssh_tunnel_bind_error(system_text(errno));
  const int on = 1;
  ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 128) != 0) {
    throw ssh_tunnel_bind_error(system_text(errno));
  }
  socklen_t size = sizeof address;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    fail(fmt::format("Failed to read local SSH-tunnel address: {}", system_text(errno)));
  }
  port = ntohs(address.sin_port);
  return listener;
}

// The socket of one SSH connect in progress, shut down when the connect is aborted or when the
// connection timeout runs out, so that the blocking call waiting on it (the TCP connect, libssh's
// handshake or authentication) ends at once. The clock runs only while armed: the wait for the
// user's answer about a host key is not counted.
class ConnectWatch {
 public:
  ConnectWatch(std::shared_ptr<SshConnectAbort> abort, std::chrono::milliseconds budget)
      : abort_(abort ? std::move(abort) : std::make_shared<SshConnectAbort>()), left_(budget) {}
  ~ConnectWatch() {
    disarm();
    attach(-1);
  }
  ConnectWatch(const ConnectWatch&) = delete;
  ConnectWatch& operator=(const ConnectWatch&) = delete;

  // The socket waited on now; -1 before it is closed or once it belongs to the tunnel.
  void attach(int fd) {
    {
      std::lock_guard lock(mutex_);
      fd_ = fd;
    }
    abort_->attach(fd);
  }

  // Starts the clock on what is left of the budget.
  void arm() {
    armed_at_ = std::chrono::steady_clock::now();
    const auto deadline = armed_at_ + left_;
    clock_ = std::jthread([this, deadline](std::stop_token stop) {
      std::unique_lock lock(mutex_);
      wake_.wait_until(lock, stop, deadline, [] { return false; });
      if (stop.stop_requested()) return;
      timed_out_ = true;
      if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    });
  }
  // Stops the clock, keeping what is left of the budget.
  void disarm() {
    if (!clock_.joinable()) return;
    clock_ = std::jthread();  // asks the clock to stop and joins it
    const auto used =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - armed_at_);
    left_ = std::max(std::chrono::milliseconds(0), left_ - used);
  }

  std::chrono::steady_clock::time_point deadline() const { return armed_at_ + left_; }
  // What libssh may wait in one call: beyond the budget, so that the watch ends it first.
  long call_timeout_seconds() const {
    return static_cast<long>(std::chrono::ceil<std::chrono::seconds>(left_).count()) + 1;
  }
  bool aborted() const { return abort_->aborted(); }
  bool timed_out() const {
    std::lock_guard lock(mutex_);
    return timed_out_;
  }

 private:
  std::shared_ptr<SshConnectAbort> abort_;
  std::chrono::milliseconds left_;
  std::chrono::steady_clock::time_point armed_at_{};
  mutable std::mutex mutex_;  // guards fd_ and timed_out_
  std::condition_variable_any wake_;
  int fd_ = -1;
  bool timed_out_ = false;
  std::jthread clock_;  // last: it stops and is joined before the members it uses go
};

std::string seconds_text(std::chrono::milliseconds timeout) {
  if (timeout.count() % 1000 == 0) return fmt::format("{} s", timeout.count() / 1000);
  return fmt::format("{} ms", timeout.count());
}

// Why the connect ended when the watch ended it, else none.
std::optional<std::string> watch_reason(const ConnectWatch& watch, const SSHTunnelConfig& tunnel,
                                        std::chrono::milliseconds timeout, std::string_view phase) {
  if (watch.aborted()) {
    return fmt::format("SSH connect to {}:{} was ended: the connection was disconnected or deleted",
                       tunnel.host, tunnel.port);
  }
  if (watch.timed_out()) {
    return fmt::format("SSH connect to {}:{} failed: no {} within the connection timeout of {}", tunnel.host,
                       tunnel.port, phase, seconds_text(timeout));
  }
  return std::nullopt;
}

void set_call_timeout(ssh_session session, long seconds) {
  const long no_microseconds = 0;
  ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &seconds);
  ssh_options_set(session, SSH_OPTIONS_TIMEOUT_USEC, &no_microseconds);
}

// Connects, checks the host key and authenticates, the connect and authentication within the
// connection timeout.
SshConnection connect_session(const SSHTunnelConfig& tunnel, const SshClientHandler& handler,
                              const SshConnectLimits& limits) {
  const auto connect_failed = [&](const std::string& reason) {
    return fmt::format("SSH connect to {}:{} failed: {}", tunnel.host, tunnel.port, reason);
  };
  load_libssh();
  // Before the watch, so that the watch lets go of the socket before a failure closes it.
  SshConnection connection;
  ConnectWatch watch(limits.abort, limits.timeout);
  const auto ended = [&](std::string_view phase) {
    return watch_reason(watch, tunnel, limits.timeout, phase);
  };
  if (auto reason = ended("answer")) fail(*reason);
  watch.arm();
  try {
    connection.socket =
        tcp_connect_any(tunnel.host, tunnel.port, watch.deadline(), [&](int fd) { watch.attach(fd); });
  } catch (const std::runtime_error& e) {
    if (auto reason = ended("TCP connection")) fail(*reason);
    fail(connect_failed(e.what()));
  }
  connection.session.reset(ssh_new());
  ssh_session session = connection.session.get();
  if (!session) fail(connect_failed("could not create an SSH session"));
  const int no = 0;
  const unsigned int port = tunnel.port;
  ssh_options_set(session, SSH_OPTIONS_HOST, tunnel.host.c_str());
  ssh_options_set(session, SSH_OPTIONS_PORT, &port);
  ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no);
  set_call_timeout(session, watch.call_timeout_seconds());
  const socket_t fd = connection.socket.get();
  if (ssh_options_set(session, SSH_OPTIONS_FD, &fd) != SSH_OK) fail(connect_failed(ssh_error_text(session)));
  if (ssh_connect(session) != SSH_OK) {
    // A handshake that fails has libssh close the socket itself; closed again here, the number could
    // by then name a file another thread has opened.
    if (ssh_get_fd(session) == SSH_INVALID_SOCKET) static_cast<void>(connection.socket.release());
    if (auto reason = ended("SSH handshake")) fail(*reason);
    fail(connect_failed(ssh_error_text(session)));
  }
  watch.disarm();

  // After the key exchange and before any authentication request; the user may be asked.
  ssh_key raw = nullptr;
  if (ssh_get_server_publickey(session, &raw) != SSH_OK) fail(connect_failed(ssh_error_text(session)));
  SshKeyPtr key(raw);
  const auto public_key = ssh_public_key_of(key.get());
  if (!public_key) fail(connect_failed("the server's host key could not be read"));
  if (!check_server_host_key(handler, *public_key)) {
    fail(handler.rejection->get().value_or(connect_failed("host key refused")));
  }

  watch.arm();
  set_call_timeout(session, watch.call_timeout_seconds());
  try {
    if (auto reason = ended("authentication")) fail(*reason);
    ssh_authenticate(session, tunnel);
  } catch (const AppError&) {
    if (auto reason = ended("authentication")) fail(*reason);
    throw;
  }
  watch.disarm();
  if (auto reason = ended("authentication")) fail(*reason);
  set_call_timeout(session, kChannelCallTimeoutSeconds);
  return connection;  // the watch lets go of the socket: it is the tunnel's now
}

}  // namespace

SshTunnelHandle::SshTunnelHandle(std::shared_ptr<TunnelState> state, std::uint16_t local_port)
    : state_(std::move(state)), local_port_(local_port) {}

SshTunnelHandle::~SshTunnelHandle() {
  state_->stop_accepting = true;
  const char wake = 1;
  (void)!::write(state_->wake_write.get(), &wake, 1);
  // The loop closes the listener at its next turn; a blocking libssh call in progress may delay it.
  state_->listener_closed.get_future().wait_for(kListenerCloseWait);
}

bool SshTunnelHandle::finished() const { return state_->accept_ended; }

void check_ssh_host_text(const std::string& host) {
  for (unsigned char c : host) {
    if (c <= ' ' || c == 0x7f ||
        std::string_view(",*?![]|#").find(static_cast<char>(c)) != std::string_view::npos) {
      fail(
          fmt::format("SSH host \"{}\" is not a host name: remove white space, control characters and any of "
                      ", * ? ! [ ] | #",
                      host));
    }
  }
}

std::shared_ptr<SshTunnelHandle> open_ssh_tunnel(const SSHTunnelConfig& tunnel,
                                                 const std::string& target_host, std::uint16_t target_port,
                                                 std::shared_ptr<HostKeyPrompter> prompter,
                                                 const SshConnectLimits& limits) {
  check_ssh_host_text(tunnel.host);
  SshClientHandler handler;
  handler.host = tunnel.host;
  handler.port = tunnel.port;
  handler.prompter = std::move(prompter);
  SshConnection connection = connect_session(tunnel, handler, limits);

  std::uint16_t port = 0;
  SocketFd listener = bind_listener(port);
  auto state = std::make_shared<TunnelState>();
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_NONBLOCK | O_CLOEXEC) != 0) {
    throw ssh_tunnel_bind_error(system_text(errno));
  }
  state->wake_read = SocketFd(pipe_fds[0]);
  state->wake_write = SocketFd(pipe_fds[1]);
  auto loop = std::make_shared<TunnelLoop>(state, std::move(connection), std::move(listener), target_host,
                                           target_port, tunnel.keep_alive_interval.value_or(0));
  // The thread owns the session; it ends when the listener is closed and the last forward is done.
  tunnel_threads().start(state, std::move(loop));
  return std::make_shared<SshTunnelHandle>(std::move(state), port);
}

void stop_ssh_tunnels(std::chrono::milliseconds bound) { tunnel_threads().stop_all(bound); }

void TunnelThreads::start(std::shared_ptr<TunnelState> state, std::shared_ptr<TunnelLoop> loop) {
  std::lock_guard lock(mutex_);
  reap_ended();
  Entry entry{state, state->loop_ended.get_future(), {}};
  entry.thread = std::thread([state, loop = std::move(loop)]() mutable {
    loop->run();
    loop.reset();  // the session is freed before the thread counts as ended
    state->loop_ended.set_value();
  });
  entries_.push_back(std::move(entry));
}

void TunnelThreads::reap_ended() {
  std::erase_if(entries_, [](Entry& entry) {
    if (entry.ended.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
    entry.thread.join();
    return true;
  });
}

void TunnelThreads::stop_all(std::chrono::milliseconds bound) {
  std::lock_guard lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (auto& entry : entries_) {
    const auto state = entry.state.lock();
    if (!state) continue;
    state->shut_down = true;
    state->stop_accepting = true;
    const char wake = 1;
    (void)!::write(state->wake_write.get(), &wake, 1);
  }
  for (auto& entry : entries_) {
    if (entry.ended.wait_until(deadline) == std::future_status::ready) {
      entry.thread.join();
    } else {
      entry.thread.detach();
    }
  }
  entries_.clear();
}

}  // namespace quillmere
