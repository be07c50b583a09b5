#include "providers/database/postgres/pg_pool.h"

#include <algorithm>

#include "providers/database/postgres/pg_client_error.h"
#include "providers/database/postgres/pg_connection_internal.h"
#include "providers/database/postgres/pg_connector_internal.h"

namespace quillmere {

PgPooledConnection::PgPooledConnection(std::shared_ptr<PgPool> pool,
                                       std::unique_ptr<PgConnection> conn)
    : pool_(std::move(pool)), conn_(std::move(conn)) {}

PgPooledConnection::PgPooledConnection(PgPooledConnection&& other) noexcept
    : pool_(std::move(other.pool_)), conn_(std::move(other.conn_)) {}

PgPooledConnection::~PgPooledConnection() {
  if (pool_ && conn_) pool_->give_back(std::move(conn_));
}

PgPool::PgPool(PgConnectOptions options, PgPoolSettings settings)
    : options_(std::move(options)), settings_(std::move(settings)) {}

PgPool::~PgPool() = default;

std::shared_ptr<PgPool> PgPool::open(PgConnectOptions options, PgPoolSettings settings) {
  settings.max_connections = std::max<std::uint32_t>(settings.max_connections, 1);
  settings.min_connections =
      std::clamp<std::uint32_t>(settings.min_connections, 1, settings.max_connections);
  std::shared_ptr<PgPool> pool(new PgPool(std::move(options), std::move(settings)));
  const auto deadline = std::chrono::steady_clock::now() + pool->settings_.acquire_timeout;
  for (std::uint32_t i = 0; i < pool->settings_.min_connections; ++i) {
    auto conn = pool->open_connection(deadline);
    std::lock_guard lock(pool->mutex_);
    ++pool->open_;
    pool->idle_.push_back(std::move(conn));
  }
  pool->acquire();  // checked out and straight back in
  return pool;
}

std::unique_ptr<PgConnection> PgPool::open_connection(
    std::chrono::steady_clock::time_point deadline) {
  return std::make_unique<PgConnection>(pg_connect(options_, deadline));
}

bool PgPool::expired(const PgConnection& conn, std::chrono::steady_clock::time_point now) const {
  if (settings_.max_lifetime && now - conn.created_at() > *settings_.max_lifetime) return true;
  return settings_.idle_timeout && now - conn.last_used() > *settings_.idle_timeout;
}

bool PgPool::passes_borrow_check(PgConnection& conn,
                                 std::chrono::steady_clock::time_point now) const {
  if (settings_.validate_on_borrow) return conn.ping();
  try {
    idle_probe(now - conn.last_used(), settings_.idle_probe_threshold, [&] {
      if (!conn.ping()) throw_pg_failure(SqlClientErrorKind::Io, "ping failed");
    });
  } catch (const PgClientFailure&) {
    return false;
  }
  return true;
}

void PgPool::forget_one() {
  {
    std::lock_guard lock(mutex_);
    --open_;
  }
  changed_.notify_all();
}

PgPooledConnection PgPool::acquire() {
  const auto deadline = std::chrono::steady_clock::now() + settings_.acquire_timeout;
  for (;;) {
    std::unique_ptr<PgConnection> candidate;
    {
      std::unique_lock lock(mutex_);
      if (closed_) throw_pg_failure(SqlClientErrorKind::PoolClosed, "the connection pool is closed");
      const std::uint64_t ticket = next_ticket_++;
      waiters_.push_back(ticket);
      const bool ready = changed_.wait_until(lock, deadline, [&] {
        return closed_ || (waiters_.front() == ticket &&
                           (!idle_.empty() || open_ < settings_.max_connections));
      });
      waiters_.erase(std::find(waiters_.begin(), waiters_.end(), ticket));
      changed_.notify_all();
      if (closed_) throw_pg_failure(SqlClientErrorKind::PoolClosed, "the connection pool is closed");
      if (!ready) {
        throw_pg_failure(SqlClientErrorKind::PoolTimeout,
                         "pool timed out while waiting for an open connection");
      }
      if (idle_.empty()) {
        ++open_;
      } else {
        // The most recently returned connection: the least likely to have gone stale.
        candidate = std::move(idle_.back());
        idle_.pop_back();
      }
    }
    if (!candidate) {
      try {
        return PgPooledConnection(shared_from_this(), open_connection(deadline));
      } catch (...) {
        forget_one();
        throw;
      }
    }
    const auto now = std::chrono::steady_clock::now();
    if (expired(*candidate, now) || !passes_borrow_check(*candidate, now) ||
        !candidate->is_idle()) {
      candidate.reset();
      forget_one();
      continue;
    }
    return PgPooledConnection(shared_from_this(), std::move(candidate));
  }
}

void PgPool::give_back(std::unique_ptr<PgConnection> conn) {
  const bool clean = conn->is_idle();
  {
    std::lock_guard lock(mutex_);
    if (!closed_ && clean && !expired(*conn, std::chrono::steady_clock::now())) {
      conn->touch();
      idle_.push_back(std::move(conn));
    } else {
      --open_;
    }
  }
  changed_.notify_all();
  // A connection not kept is closed here, outside the lock.
}

void PgPool::close() {
  std::deque<std::unique_ptr<PgConnection>> closing;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    open_ -= idle_.size();
    closing.swap(idle_);
  }
  changed_.notify_all();
}

bool PgPool::is_closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::size_t PgPool::size() const {
  std::lock_guard lock(mutex_);
  return open_;
}

}  // namespace quillmere
