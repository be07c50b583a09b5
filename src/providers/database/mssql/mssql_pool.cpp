/*
 * Keeps a bounded set of SQL Server connections and lends them out through a guard that gives its
 * connection back when released. The lists, the total and the closing flag have no lock: they
 * belong to the pool's single io_context thread, so the coroutines must run on its executor, and
 * calls from elsewhere post to it. The total counts connections that are idle, lent, being checked
 * or still being opened, and is raised before any wait that depends on it. A check-out takes an
 * idle connection, else opens one, else queues; a check-in wakes the head of the queue. A shared
 * death counter lets one dead connection disqualify the older ones.
 */
#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "domain/database/provider_connection_config.h"
#include "morvath/net/io_error.h"
#include "morvath/net/token_stream.h"
#include "providers/database/mssql/mssql_pool_internal.h"
#include "support/error/app_error.h"
#include "support/runtime/detached_threads.h"

namespace quillmere {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using tcp = asio::ip::tcp;

namespace {

// Tries the resolved addresses in turn until one accepts. A failed lookup is thrown as
// InvalidInput, a kind worth_retrying() treats as final.
awaitable<tcp::socket> tcp_connect(const morvath::TdsClientConfig& config) {
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  auto [rec, endpoints] = co_await resolver.async_resolve(
      config.host_or_default(), std::to_string(config.port.value_or(1433)), asio::as_tuple(use_awaitable));
  if (rec || endpoints.empty()) {
    throw morvath::TdsClientError::io(morvath::TdsIoKind::InvalidInput, "could not resolve to any address");
  }
  tcp::socket socket(executor);
  auto [ec, endpoint] = co_await asio::async_connect(socket, endpoints, asio::as_tuple(use_awaitable));
  if (ec) throw morvath::io_error_from(ec);
  // Sends small request packets at once instead of letting Nagle's algorithm hold them back.
  socket.set_option(tcp::no_delay(true));
  co_return socket;
}

// Takes the configuration by value so that it lives in the coroutine frame while tcp_connect()
// reads it by reference; it is moved on only after that has finished.
awaitable<std::unique_ptr<morvath::TdsConnection>> connect_once(morvath::TdsClientConfig config) {
  tcp::socket socket = co_await tcp_connect(config);
  co_return co_await morvath::tds_client_connect(std::move(config), std::move(socket));
}

// A failure another attempt can mend: the TCP connect refused or reset, or the link cut during
// the pre-login exchange. A refused login (error 18456 and its kind) is final: repeating it can
// trip the server's lockout policy. Nor do protocol, TLS, routing or configuration failures, a
// name that does not resolve or a handshake past its deadline change on a second try.
bool worth_retrying(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const morvath::TdsClientError& e) {
    using morvath::TdsIoKind;
    return e.kind() == morvath::TdsErrorKind::Io &&
           (e.io_kind() == TdsIoKind::ConnectionReset || e.io_kind() == TdsIoKind::UnexpectedEof ||
            e.io_kind() == TdsIoKind::Other);
  } catch (...) {
    return false;
  }
}

}  // namespace

// The routing answer is carried out of the handler in `routed`, because co_await is not allowed
// inside a catch block. Only host and port change; the rest of the configuration is reused.
awaitable<std::unique_ptr<MssqlConnection>> mssql_manager_connect(const MssqlConnectionManager& manager) {
  std::unique_ptr<morvath::TdsConnection> client;
  std::optional<morvath::TdsClientConfig> routed;
  try {
    client = co_await connect_once(manager.tds_config);
  } catch (const morvath::TdsClientError& e) {
    if (e.kind() != morvath::TdsErrorKind::Routing) throw;
    routed = manager.tds_config;
    routed->host = e.routing_host();
    routed->port = e.routing_port();
  }
  // A routing answer is followed once: any failure of the second attempt, a second routing
  // answer included, is the result.
  if (routed) client = co_await connect_once(std::move(*routed));
  auto conn = std::make_unique<MssqlConnection>();
  conn->client = std::move(client);
  conn->created_at = conn->last_used = manager.now();
  // Read after the connect, so a death reported during the handshake does not count against this
  // connection, while a later one does.
  conn->created_epoch = manager.death_epoch->load();
  co_return conn;
}

// A connection opened at epoch 3 is refused without a round trip once a death has raised the epoch
// to 4. One idle no longer than the threshold is accepted unasked, unless every borrow is to be
// validated; otherwise the server must answer a query.
awaitable<bool> mssql_connection_is_valid(const MssqlConnectionManager& manager, MssqlConnection& conn) {
  if (conn.created_epoch < manager.death_epoch->load()) co_return false;
  const auto idle = manager.now() - conn.last_used;
  const auto threshold = std::chrono::milliseconds(manager.idle_validation_ms->load());
  if (!manager.validate_on_borrow && idle <= threshold) co_return true;
  try {
    MssqlBoundedReply bound(conn);
    co_await mssql_run_batch(conn, "SELECT 1");
  } catch (const morvath::TdsClientError&) {
    co_return false;
  }
  // Compared again, since another connection may have reported a death while this one waited for
  // its answer.
  co_return conn.created_epoch >= manager.death_epoch->load();
}

// Besides answering, this stamps the last use and reports a death. `death_reported` lets a
// connection raise the epoch once at most, so that connections opened after the death are not
// disqualified by a second report of it.
bool mssql_connection_is_broken(const MssqlConnectionManager& manager, MssqlConnection& conn) {
  conn.last_used = manager.now();
  mssql_adopt_fatal_error(conn);
  if (conn.health.dead() && !conn.death_reported) {
    conn.death_reported = true;
    manager.death_epoch->fetch_add(1);
    return true;
  }
  return !mssql_connection_reusable(conn);
}

// Refuses settings the pool could not work with: with a maximum of 0, get() could never open a
// connection, and start() fills up to the minimum without looking at the maximum.
MssqlPoolSettings mssql_pool_settings(const ProviderConnectionConfig& config) {
  if (config.max_connections == 0) {
    throw AppError(AppErrorKind::VALID_001, "max_connections must be at least 1");
  }
  if (config.acquire_timeout.count() <= 0) {
    throw AppError(AppErrorKind::VALID_001, "acquire_timeout must be longer than zero");
  }
  if (config.min_connections > config.max_connections) {
    throw AppError(AppErrorKind::VALID_001,
                   fmt::format("min_connections ({}) must not exceed max_connections ({})",
                               config.min_connections, config.max_connections));
  }
  MssqlPoolSettings s;
  s.max_size = config.max_connections;
  s.min_idle = config.min_connections;
  s.connection_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(config.acquire_timeout);
  return s;
}

// ---- the pooled connection guard ----

MssqlPooledConnection::MssqlPooledConnection(std::shared_ptr<MssqlPool> pool,
                                             std::unique_ptr<MssqlConnection> conn)
    : pool_(std::move(pool)), conn_(std::move(conn)) {}

// The connection held so far is checked in first; merely overwriting it would leave its address in
// the pool's busy list and its slot counted. The self test keeps an assignment to itself from
// giving the connection away.
MssqlPooledConnection& MssqlPooledConnection::operator=(MssqlPooledConnection&& other) noexcept {
  if (this != &other) {
    release();
    pool_ = std::move(other.pool_);
    conn_ = std::move(other.conn_);
  }
  return *this;
}

MssqlPooledConnection::~MssqlPooledConnection() { release(); }

// Can be called repeatedly, as both pointers are empty afterwards. The pool is let go last, since
// this may be its last holder.
void MssqlPooledConnection::release() {
  if (conn_ && pool_) pool_->give_back(std::move(conn_));
  conn_.reset();
  pool_.reset();
}

// ---- the pool ----

MssqlPool::MssqlPool(MssqlConnectionManager manager, MssqlPoolSettings settings)
    : io_(std::make_shared<asio::io_context>(1)), manager_(std::move(manager)), settings_(settings) {
  // The thread holds its own reference to the io_context, which therefore outlives the pool if the
  // thread is detached. The work guard keeps run() from returning while nothing is queued.
  thread_ = std::thread([io = io_] {
    auto work = asio::make_work_guard(*io);
    io->run();
  });
}

MssqlPool::~MssqlPool() {
  io_->stop();
  // The last holder may be a handler on the pool's own thread (a connection given back after
  // the provider let go); that thread then ends on its own once the handler returns.
  if (thread_.get_id() == std::this_thread::get_id()) {
    count_current_thread_as_detached();
    thread_.detach();
  } else {
    // After the join no handler can touch the members about to be destroyed.
    thread_.join();
  }
}

asio::any_io_executor MssqlPool::executor() const { return io_->get_executor(); }

// Reads the counter kept beside the idle list, because the list itself belongs to the pool's
// thread and this may be called from another.
std::size_t MssqlPool::idle_count() const { return idle_seen_.load(); }

bool MssqlPool::past_lifetime(const MssqlConnection& conn) const {
  return manager_.now() - conn.created_at >= settings_.max_lifetime;
}

// Pauses 400 ms after the first failure and doubles that up to half the connection time-out. With
// 30 s and attempts that fail at once, the pauses are 0.4, 0.8, 1.6, 3.2, 6.4 and 12.8 s; the
// next, 15 s, would pass the deadline, so the seventh failure is thrown.
awaitable<std::unique_ptr<MssqlConnection>> MssqlPool::open_with_retry(MssqlSteadyTime deadline) {
  auto pause = std::chrono::milliseconds(400);
  const auto max_pause = settings_.connection_timeout / 2;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    // The attempt has no deadline of its own beyond the handshake's: a host that never answers
    // TCP is bounded by the system's connect time-out.
    std::exception_ptr failure;
    try {
      co_return co_await mssql_manager_connect(manager_);
    } catch (...) {
      // Kept for use after the handler, where the coroutine may wait again.
      failure = std::current_exception();
    }
    if (!worth_retrying(failure) || manager_.now() + pause >= deadline) std::rethrow_exception(failure);
    asio::steady_timer wait(co_await asio::this_coro::executor, pause);
    co_await wait.async_wait(asio::as_tuple(use_awaitable));
    pause = std::min(pause * 2, max_pause);
  }
  throw MssqlPoolTimeout("gave up opening a connection");
}

// Opens the minimum one after another under a single deadline. A failure gives its slot back and
// is thrown before the reaper is started.
awaitable<void> MssqlPool::start() {
  const auto deadline = manager_.now() + settings_.connection_timeout;
  while (total_ < settings_.min_idle) {
    ++total_;
    std::unique_ptr<MssqlConnection> conn;
    try {
      conn = co_await open_with_retry(deadline);
    } catch (...) {
      --total_;
      throw;
    }
    idle_.push_back(std::move(conn));
  }
  idle_seen_ = idle_.size();
  // The reaper holds the pool weakly: it ends with the pool's thread.
  asio::co_spawn(
      *io_,
      [weak = weak_from_this(), interval = settings_.reaping_interval]() -> awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        for (;;) {
          timer.expires_after(interval);
          co_await timer.async_wait(asio::as_tuple(use_awaitable));
          // Held for one pass only: a strong reference kept across the wait would stop the pool
          // from ever being destroyed.
          auto self = weak.lock();
          if (!self) co_return;
          self->reap();
        }
      },
      asio::detached);
}

// The busy list keeps a plain address while the guard owns the connection, so check_in() must
// remove the address before the connection is destroyed.
MssqlPooledConnection MssqlPool::hand_out(std::unique_ptr<MssqlConnection> conn) {
  busy_.push_back(conn.get());
  return MssqlPooledConnection(shared_from_this(), std::move(conn));
}

// Idle connections leave the total here; lent ones stay counted until their check-in. Each waiter
// woken at the end finds the closing flag set and throws.
void MssqlPool::close() {
  asio::post(*io_, [self = shared_from_this()] {
    self->closing_ = true;
    self->total_ -= static_cast<std::uint32_t>(self->idle_.size());
    self->idle_.clear();
    self->idle_seen_ = 0;
    // Every statement still running is stopped on the server and its connection closed; the
    // statement's own read then fails at once.
    for (MssqlConnection* conn : self->busy_) conn->client->abandon(conn->in_flight);
    while (!self->waiters_.empty()) self->wake_one();
  });
}

// Unlike close(), this leaves the idle connections, the waiters and the closing flag alone, and
// passes over lent connections with no request in flight.
void MssqlPool::stop_busy() {
  asio::post(*io_, [self = shared_from_this()] {
    for (MssqlConnection* conn : self->busy_) {
      if (conn->in_flight) conn->client->abandon(true);
    }
  });
}

// Being woken hands over nothing: the waiter goes round again and looks for an idle connection or
// a free slot, which another check-out may have taken first. The deadline is set once, so further
// rounds do not extend it.
awaitable<MssqlPooledConnection> MssqlPool::get() {
  const auto deadline = manager_.now() + settings_.connection_timeout;
  for (int round = 0; round < 100000; ++round) {
    if (closing_) throw MssqlPoolTimeout("the connection was closed by a disconnect");
    while (!idle_.empty()) {
      // Taken off the list before the check, because the check can suspend and another check-out
      // could otherwise pick the same connection.
      std::unique_ptr<MssqlConnection> conn = std::move(idle_.front());
      idle_.pop_front();
      idle_seen_ = idle_.size();
      if (!past_lifetime(*conn) && co_await mssql_connection_is_valid(manager_, *conn)) {
        co_return hand_out(std::move(conn));
      }
      // Called for its side effect: if the failed check left the connection dead, the epoch rises
      // and older idle ones are refused without a query.
      mssql_connection_is_broken(manager_, *conn);
      conn.reset();
      --total_;
    }
    if (total_ < settings_.max_size) {
      // Reserved before waiting. With a maximum of 5 and 4 open, two check-outs could otherwise
      // both pass the test and make 6.
      ++total_;
      try {
        auto conn = co_await open_with_retry(deadline);
        // The pool may have closed during the connect; the next round then throws at the closing
        // test and the new connection is dropped.
        if (closing_) {
          --total_;
          continue;
        }
        co_return hand_out(std::move(conn));
      } catch (...) {
        --total_;
        // The slot just freed may let a waiter open a connection of its own.
        wake_one();
        throw;
      }
    }
    auto waiter = std::make_shared<asio::steady_timer>(*io_);
    // The deadline is on the manager's clock, the timer on steady_clock, so the time left is what
    // gets carried over.
    waiter->expires_at(std::chrono::steady_clock::now() + (deadline - manager_.now()));
    waiters_.push_back(waiter);
    auto [ec] = co_await waiter->async_wait(asio::as_tuple(use_awaitable));
    // No error means the timer ran out; wake_one() cancels it, which arrives as an error and means
    // try again. The expired waiter leaves the queue so that no wake-up is spent on it.
    if (!ec) {
      std::erase(waiters_, waiter);
      throw MssqlPoolTimeout(
          fmt::format("timed out waiting for a connection after {}ms", settings_.connection_timeout.count()));
    }
  }
  throw MssqlPoolTimeout("gave up waiting for a connection");
}

// Wakes the longest waiter. With an empty queue nothing is remembered, and nothing is lost: get()
// looks at the idle list and the total before it queues, without suspending in between.
void MssqlPool::wake_one() {
  if (waiters_.empty()) return;
  auto waiter = std::move(waiters_.front());
  waiters_.pop_front();
  waiter->cancel();
}

void MssqlPool::give_back(std::unique_ptr<MssqlConnection> conn) {
  // On the pool's thread the check-in runs at once, so that a retry right after a release
  // already sees a death it reported.
  if (io_->get_executor().running_in_this_thread()) return check_in(std::move(conn));
  asio::post(*io_,
             [self = shared_from_this(), c = std::move(conn)]() mutable { self->check_in(std::move(c)); });
}

// The broken test comes before the lifetime test so that a death is reported even for a connection
// that is also too old. Each branch leaves an idle connection or a free slot, except that a
// closing pool only turns waiters away, so one waiter is woken in every case.
void MssqlPool::check_in(std::unique_ptr<MssqlConnection> conn) {
  std::erase(busy_, conn.get());
  if (closing_) {
    conn.reset();
    --total_;
  } else if (mssql_connection_is_broken(manager_, *conn) || past_lifetime(*conn)) {
    conn.reset();
    --total_;
    replenish();
  } else {
    // Whatever the last user left in the session (SET options, temporary tables, USE, an open
    // transaction) is reset by the server before the next request runs.
    conn->client->request_session_reset();
    idle_.push_back(std::move(conn));
    idle_seen_ = idle_.size();
  }
  wake_one();
}

void MssqlPool::replenish() {
  if (closing_) return;
  while (idle_.size() < settings_.min_idle && total_ < settings_.max_size) {
    // Counted before the attempt starts, which keeps background attempts within the maximum.
    ++total_;
    // Errors of background attempts are dropped; a waiting check-out opens its own.
    asio::co_spawn(
        *io_,
        [weak = weak_from_this(),
         deadline = manager_.now() + settings_.connection_timeout]() -> awaitable<void> {
          std::unique_ptr<MssqlConnection> conn;
          if (auto self = weak.lock()) {
            try {
              conn = co_await self->open_with_retry(deadline);
            } catch (...) {
            }
          }
          // Locked again because the reference above ended with its block, and the pool may be
          // gone by now.
          auto self = weak.lock();
          if (!self) co_return;
          if (conn && !self->closing_) {
            self->idle_.push_back(std::move(conn));
            self->idle_seen_ = self->idle_.size();
          } else {
            --self->total_;
          }
          self->wake_one();
        },
        asio::detached);
  }
}

// Drops idle connections unused for too long or past their lifetime and takes them off the total:
// from 5 down to 3 lowers it by 2.
void MssqlPool::reap() {
  const auto now = manager_.now();
  const auto before = idle_.size();
  std::erase_if(idle_, [&](const std::unique_ptr<MssqlConnection>& c) {
    return now - c->last_used >= settings_.idle_timeout || past_lifetime(*c);
  });
  total_ -= static_cast<std::uint32_t>(before - idle_.size());
  idle_seen_ = idle_.size();
  replenish();
}

// Holds the pool in its own frame while get(), which has only `this`, is suspended.
awaitable<MssqlPooledConnection> mssql_pool_get(std::shared_ptr<MssqlPool> pool) {
  co_return co_await pool->get();
}

// Each column header opens a new result set and the rows after it join that set, so a SELECT
// without rows still yields an empty set, and a batch that returns no columns yields none. `text`
// must stay alive until the call completes.
awaitable<MssqlBatchResult> mssql_run_batch(MssqlConnection& conn, std::string_view text) {
  mssql_begin_request(conn);
  MssqlBatchResult sets;
  try {
    morvath::TdsTokenStream stream = co_await morvath::tds_client_batch(*conn.client, text);
    for (;;) {
      auto item = co_await stream.next();
      if (!item) break;
      if (std::holds_alternative<morvath::TdsColumnsItem>(*item)) {
        sets.emplace_back();
      } else {
        // Without a set, back() would be undefined; the error thrown instead is recorded on the
        // connection by the handler below.
        if (sets.empty())
          throw morvath::TdsClientError::protocol("ROW token arrived before any column metadata");
        sets.back().push_back(std::get<morvath::TdsRow>(std::move(*item)));
      }
    }
  } catch (const morvath::TdsClientError& e) {
    mssql_record_outcome(conn, &e);
    throw;
  }
  mssql_record_outcome(conn, nullptr);
  co_return sets;
}

}  // namespace quillmere
