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
#include "providers/database/mysql/my_connect_options.h"
#include "providers/database/utils/idle_probe.h"

namespace quillmere {

class MyConnection;
class MyPool;

struct MyPoolSettings {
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
MyPoolSettings my_pool_settings(const ProviderConnectionConfig& config, IdleProbeThreshold threshold);

// A connection lent by the pool; going out of scope gives it back. A connection that is not
// idle (a statement still running, a transaction block left open, broken) is closed instead,
// so no dirty connection ever reaches the next borrower.
class MyPooledConnection {
 public:
  MyPooledConnection(std::shared_ptr<MyPool> pool, std::unique_ptr<MyConnection> conn);
  MyPooledConnection(MyPooledConnection&&) noexcept;
  MyPooledConnection& operator=(MyPooledConnection&&) = delete;
  ~MyPooledConnection();

  MyConnection& operator*() const { return *conn_; }
  MyConnection* operator->() const { return conn_.get(); }

 private:
  std::shared_ptr<MyPool> pool_;
  std::unique_ptr<MyConnection> conn_;
};

// The MySQL client pool (Connector/C has none). Safe for concurrent use; shared by a provider and
// its clones. Waiters are served in arrival order; new connections are opened on demand up to
// the maximum; idle and over-age connections are closed when the pool next looks at them.
class MyPool : public std::enable_shared_from_this<MyPool> {
 public:
  // Opens `min_connections` connections (at least one) within the acquire time-out. Throws
  // MyClientFailure with the first connect failure.
  static std::shared_ptr<MyPool> open(MyConnectOptions options, MyPoolSettings settings);
  ~MyPool();

  // Waits up to the acquire time-out. Throws MyClientFailure: PoolTimeout, PoolClosed, or the
  // failure of opening a new connection.
  MyPooledConnection acquire();
  // Closes the idle connections at once and refuses new borrowers; lent connections are closed
  // when they come back. Does not wait for them.
  void close();
  bool is_closed() const;
  // Open connections, lent ones included.
  std::size_t size() const;

 private:
  friend class MyPooledConnection;
  struct Idle;

  MyPool(MyConnectOptions options, MyPoolSettings settings);
  void give_back(std::unique_ptr<MyConnection> conn);
  std::unique_ptr<MyConnection> open_connection(std::chrono::steady_clock::time_point deadline);
  bool expired(const MyConnection& conn, std::chrono::steady_clock::time_point now) const;
  // The check before lending an idle connection; false means close it and try another.
  bool passes_borrow_check(MyConnection& conn, std::chrono::steady_clock::time_point now) const;
  void forget_one();

  const MyConnectOptions options_;
  const MyPoolSettings settings_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<MyConnection>> idle_;  // guarded by mutex_
  std::deque<std::uint64_t> waiters_;               // guarded by mutex_: tickets in arrival order
  std::uint64_t next_ticket_ = 0;                   // guarded by mutex_
  std::size_t open_ = 0;                            // guarded by mutex_
  bool closed_ = false;                             // guarded by mutex_
};

}  // namespace quillmere
