#pragma once

// The members of ClientPool and LentClient, for the one source file per client that
// instantiates them.

#include <algorithm>

#include "providers/database/runtime/client_pool.h"
#include "providers/database/runtime/sql_client_error.h"

namespace quillmere {

template <class Traits>
LentClient<Traits>::LentClient(std::shared_ptr<ClientPool<Traits>> pool, std::unique_ptr<Connection> conn)
    : pool_(std::move(pool)), conn_(std::move(conn)) {}

template <class Traits>
LentClient<Traits>::LentClient(LentClient&& other) noexcept
    : pool_(std::move(other.pool_)), conn_(std::move(other.conn_)) {}

template <class Traits>
LentClient<Traits>::~LentClient() {
  if (pool_ && conn_) pool_->give_back(std::move(conn_));
}

template <class Traits>
ClientPool<Traits>::ClientPool(Options options, ClientPoolSettings settings)
    : options_(std::move(options)), settings_(std::move(settings)) {}

template <class Traits>
ClientPool<Traits>::~ClientPool() = default;

template <class Traits>
std::shared_ptr<ClientPool<Traits>> ClientPool<Traits>::open(Options options, ClientPoolSettings settings) {
  settings.max_connections = std::max<std::uint32_t>(settings.max_connections, 1);
  settings.min_connections = std::clamp<std::uint32_t>(settings.min_connections, 1, settings.max_connections);
  std::shared_ptr<ClientPool> pool(new ClientPool(std::move(options), std::move(settings)));
  const auto deadline = std::chrono::steady_clock::now() + pool->settings_.acquire_timeout;
  for (std::uint32_t i = 0; i < pool->settings_.min_connections; ++i) {
    auto conn = Traits::open(pool->options_, deadline);
    std::lock_guard lock(pool->mutex_);
    ++pool->open_;
    pool->idle_.push_back(std::move(conn));
  }
  pool->acquire();  // checked out and straight back in
  return pool;
}

template <class Traits>
bool ClientPool<Traits>::expired(const Connection& conn, std::chrono::steady_clock::time_point now) const {
  if (settings_.max_lifetime && now - conn.created_at() > *settings_.max_lifetime) return true;
  return settings_.idle_timeout && now - conn.last_used() > *settings_.idle_timeout;
}

template <class Traits>
bool ClientPool<Traits>::passes_borrow_check(Connection& conn,
                                             std::chrono::steady_clock::time_point now) const {
  if (settings_.validate_on_borrow) return conn.ping();
  bool alive = true;
  idle_probe(now - conn.last_used(), settings_.idle_probe_threshold, [&] { alive = conn.ping(); });
  return alive;
}

template <class Traits>
void ClientPool<Traits>::forget_one() {
  {
    std::lock_guard lock(mutex_);
    --open_;
  }
  changed_.notify_all();
}

template <class Traits>
LentClient<Traits> ClientPool<Traits>::acquire(const std::atomic<bool>* abandoned) {
  const auto deadline = std::chrono::steady_clock::now() + settings_.acquire_timeout;
  const auto given_up = [abandoned] { return abandoned != nullptr && abandoned->load(); };
  for (;;) {
    std::unique_ptr<Connection> candidate;
    {
      std::unique_lock lock(mutex_);
      if (closed_) Traits::fail(SqlClientErrorKind::PoolClosed, "the connection pool is closed");
      const std::uint64_t ticket = next_ticket_++;
      waiters_.push_back(ticket);
      const bool ready = changed_.wait_until(lock, deadline, [&] {
        return closed_ || given_up() ||
               (waiters_.front() == ticket && (!idle_.empty() || open_ < settings_.max_connections));
      });
      waiters_.erase(std::find(waiters_.begin(), waiters_.end(), ticket));
      changed_.notify_all();
      if (closed_) Traits::fail(SqlClientErrorKind::PoolClosed, "the connection pool is closed");
      if (given_up())
        Traits::fail(SqlClientErrorKind::Other, "the wait for a pooled connection was cancelled");
      if (!ready) {
        Traits::fail(SqlClientErrorKind::PoolTimeout, "pool timed out while waiting for an open connection");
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
        return LentClient<Traits>(this->shared_from_this(), Traits::open(options_, deadline));
      } catch (...) {
        forget_one();
        throw;
      }
    }
    const auto now = std::chrono::steady_clock::now();
    if (!finish_reset_for_borrower<Traits>(*candidate) || expired(*candidate, now) ||
        !passes_borrow_check(*candidate, now) || !candidate->is_idle()) {
      candidate.reset();
      forget_one();
      // Each check may have waited for a server that stopped answering: once the acquire
      // time-out has passed, no further idle connection is tried.
      if (std::chrono::steady_clock::now() >= deadline) {
        Traits::fail(SqlClientErrorKind::PoolTimeout, "pool timed out while checking its idle connections");
      }
      continue;
    }
    return LentClient<Traits>(this->shared_from_this(), std::move(candidate));
  }
}

// The halves of the client's session reset, where its traits have one; a client without one
// keeps what its connection says of itself (is_idle).
template <class Traits>
bool start_reset_for_next_borrower(typename Traits::Connection& conn) {
  if constexpr (requires { Traits::start_reset(conn); }) {
    return Traits::start_reset(conn);
  } else {
    return true;
  }
}

template <class Traits>
bool finish_reset_for_borrower(typename Traits::Connection& conn) {
  if constexpr (requires { Traits::finish_reset(conn); }) {
    return Traits::finish_reset(conn);
  } else {
    return true;
  }
}

template <class Traits>
void ClientPool<Traits>::give_back(std::unique_ptr<Connection> conn) {
  // Only sent here, outside the lock: the server runs it while the caller writes its reply, and
  // the next borrower reads its answer.
  const bool clean = conn->is_idle() && start_reset_for_next_borrower<Traits>(*conn);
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

template <class Traits>
void ClientPool<Traits>::wake_waiters() {
  // Under the lock, so that a waiter between its check and its sleep cannot miss it.
  std::lock_guard lock(mutex_);
  changed_.notify_all();
}

template <class Traits>
void ClientPool<Traits>::close() {
  std::deque<std::unique_ptr<Connection>> closing;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    open_ -= idle_.size();
    closing.swap(idle_);
  }
  changed_.notify_all();
}

template <class Traits>
bool ClientPool<Traits>::is_closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

template <class Traits>
std::size_t ClientPool<Traits>::size() const {
  std::lock_guard lock(mutex_);
  return open_;
}

}  // namespace quillmere
