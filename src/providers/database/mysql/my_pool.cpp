#include "providers/database/mysql/my_pool.h"

#include <algorithm>

#include "providers/database/mysql/my_client_error.h"
#include "providers/database/mysql/my_connection_internal.h"

namespace quillmere {

MyPooledConnection::MyPooledConnection(std::shared_ptr<MyPool> pool, std::unique_ptr<MyConnection> conn)
    : pool_(std::move(pool)), conn_(std::move(conn)) {}

MyPooledConnection::MyPooledConnection(MyPooledConnection&& other) noexcept
    : pool_(std::move(other.pool_)), conn_(std::move(other.conn_)) {}

MyPooledConnection::~MyPooledConnection() {
  if (pool_ && conn_) pool_->give_back(std::move(conn_));
}

MyPool::MyPool(MyConnectOptions options, MyPoolSettings settings)
    : options_(std::move(options)), settings_(std::move(settings)) {}

MyPool::~MyPool() = default;

std::shared_ptr<MyPool> MyPool::open(MyConnectOptions options, MyPoolSettings settings) {
  settings.max_connections = std::max<std::uint32_t>(settings.max_connections, 1);
  settings.min_connections = std::clamp<std::uint32_t>(settings.min_connections, 1, settings.max_connections);
  std::shared_ptr<MyPool> pool(new MyPool(std::move(options), std::move(settings)));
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

std::unique_ptr<MyConnection> MyPool::open_connection(std::chrono::steady_clock::time_point deadline) {
  return std::make_unique<MyConnection>(options_, deadline);
}

bool MyPool::expired(const MyConnection& conn, std::chrono::steady_clock::time_point now) const {
  if (settings_.max_lifetime && now - conn.created_at() > *settings_.max_lifetime) return true;
  return settings_.idle_timeout && now - conn.last_used() > *settings_.idle_timeout;
}

bool MyPool::passes_borrow_check(MyConnection& conn, std::chrono::steady_clock::time_point now) const {
  if (settings_.validate_on_borrow) return conn.ping();
  try {
    idle_probe(now - conn.last_used(), settings_.idle_probe_threshold, [&] {
      if (!conn.ping()) throw_my_failure(SqlClientErrorKind::Io, "ping failed");
    });
  } catch (const MyClientFailure&) {
    return false;
  }
  return true;
}

void MyPool::forget_one() {
  {
    std::lock_guard lock(mutex_);
    --open_;
  }
  changed_.notify_all();
}

MyPooledConnection MyPool::acquire() {
  const auto deadline = std::chrono::steady_clock::now() + settings_.acquire_timeout;
  for (;;) {
    std::unique_ptr<MyConnection> candidate;
    {
      std::unique_lock lock(mutex_);
      if (closed_) throw_my_failure(SqlClientErrorKind::PoolClosed, "the connection pool is closed");
      const std::uint64_t ticket = next_ticket_++;
      waiters_.push_back(ticket);
      const bool ready = changed_.wait_until(lock, deadline, [&] {
        return closed_ ||
               (waiters_.front() == ticket && (!idle_.empty() || open_ < settings_.max_connections));
      });
      waiters_.erase(std::find(waiters_.begin(), waiters_.end(), ticket));
      changed_.notify_all();
      if (closed_) throw_my_failure(SqlClientErrorKind::PoolClosed, "the connection pool is closed");
      if (!ready) {
        throw_my_failure(SqlClientErrorKind::PoolTimeout,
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
        return MyPooledConnection(shared_from_this(), open_connection(deadline));
      } catch (...) {
        forget_one();
        throw;
      }
    }
    const auto now = std::chrono::steady_clock::now();
    if (expired(*candidate, now) || !passes_borrow_check(*candidate, now) || !candidate->is_idle()) {
      candidate.reset();
      forget_one();
      continue;
    }
    return MyPooledConnection(shared_from_this(), std::move(candidate));
  }
}

void MyPool::give_back(std::unique_ptr<MyConnection> conn) {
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

void MyPool::close() {
  std::deque<std::unique_ptr<MyConnection>> closing;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    open_ -= idle_.size();
    closing.swap(idle_);
  }
  changed_.notify_all();
}

bool MyPool::is_closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::size_t MyPool::size() const {
  std::lock_guard lock(mutex_);
  return open_;
}

}  // namespace quillmere

namespace quillmere {

MyPoolSettings my_pool_settings(const ProviderConnectionConfig& config, IdleProbeThreshold threshold) {
  using std::chrono::milliseconds;
  MyPoolSettings settings;
  settings.min_connections = config.min_connections;
  settings.max_connections = config.max_connections;
  settings.acquire_timeout = config.acquire_timeout;
  settings.idle_timeout = milliseconds(config.idle_timeout.value_or(std::chrono::seconds(600)));
  settings.max_lifetime = milliseconds(config.max_lifetime.value_or(std::chrono::seconds(1800)));
  settings.validate_on_borrow = config.validate_on_borrow;
  settings.idle_probe_threshold = std::move(threshold);
  return settings;
}

}  // namespace quillmere
