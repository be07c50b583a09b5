#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "domain/database/provider_connection_config.h"
#include "providers/database/postgres/pg_connect_options.h"
#include "providers/database/utils/idle_probe.h"

namespace quillmere {

class PgConnection;
class PgPool;

struct PgPoolSettings {
  std::uint32_t min_connections = 1;
  std::uint32_t max_connections = 10;
  std::chrono::milliseconds acquire_timeout{10000};
  std::optional<std::chrono::milliseconds> idle_timeout;
  std::optional<std::chrono::milliseconds> max_lifetime;
  bool validate_on_borrow = false;
  // Without validate_on_borrow, connections idle longer than this are pinged before they are
  // lent out (the shared idle probe).
  IdleProbeThreshold idle_probe_threshold;
};

// The pool settings of a provider's configuration (defaults for absent time limits).
PgPoolSettings pg_pool_settings(const ProviderConnectionConfig& config,
                                IdleProbeThreshold threshold);

// A connection lent by the pool; going out of scope gives it back. A connection that is not
// idle (a statement still running, a transaction block left open, broken) is closed instead,
// so no dirty connection ever reaches the next borrower.
class PgPooledConnection {
 public:
  PgPooledConnection(std::shared_ptr<PgPool> pool, std::unique_ptr<PgConnection> conn);
  PgPooledConnection(PgPooledConnection&&) noexcept;
  PgPooledConnection& operator=(PgPooledConnection&&) = delete;
  ~PgPooledConnection();

  PgConnection& operator*() const { return *conn_; }
  PgConnection* operator->() const { return conn_.get(); }

 private:
  std::shared_ptr<PgPool> pool_;
  std::unique_ptr<PgConnection> conn_;
};

// PostgreSQL's client pool (libpq has none). Safe for concurrent use; shared by a provider and
// its clones. Waiters are served in arrival order; new connections are opened on demand up to
// the maximum; idle and over-age connections are closed when the pool next looks at them.
class PgPool : public std::enable_shared_from_this<PgPool> {
 public:
  // Opens `min_connections` connections (at least one) within the acquire time-out. Throws
  // PgClientFailure with the first connect failure.
  static std::shared_ptr<PgPool> open(PgConnectOptions options, PgPoolSettings settings);
  ~PgPool();

  // Waits up to the acquire time-out. Throws PgClientFailure: PoolTimeout, PoolClosed, or the
  // failure of opening a new connection.
  PgPooledConnection acquire();
  // Closes the idle connections at once and refuses new borrowers; lent connections are closed
  // when they come back. Does not wait for them.
  void close();
  bool is_closed() const;
  // Open connections, lent ones included.
  std::size_t size() const;

 private:
  friend class PgPooledConnection;
  struct Idle;

  PgPool(PgConnectOptions options, PgPoolSettings settings);
  void give_back(std::unique_ptr<PgConnection> conn);
  std::unique_ptr<PgConnection> open_connection(std::chrono::steady_clock::time_point deadline);
  bool expired(const PgConnection& conn, std::chrono::steady_clock::time_point now) const;
  // The check before lending an idle connection; false means close it and try another.
  bool passes_borrow_check(PgConnection& conn, std::chrono::steady_clock::time_point now) const;
  void forget_one();

  const PgConnectOptions options_;
  const PgPoolSettings settings_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<PgConnection>> idle_;  // guarded by mutex_
  std::deque<std::uint64_t> waiters_;               // guarded by mutex_: tickets in arrival order
  std::uint64_t next_ticket_ = 0;                   // guarded by mutex_
  std::size_t open_ = 0;                            // guarded by mutex_
  bool closed_ = false;                             // guarded by mutex_
};

}  // namespace quillmere
