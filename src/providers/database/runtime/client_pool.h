#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "domain/database/provider_connection_config.h"
#include "providers/database/runtime/idle_probe.h"

namespace quillmere {

struct ClientPoolSettings {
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
ClientPoolSettings client_pool_settings(const ProviderConnectionConfig& config, IdleProbeThreshold threshold);

template <class Traits>
class ClientPool;

// A connection lent by the pool; going out of scope gives it back. A connection that is not
// idle (a statement still running, a transaction block left open, broken, marked after a cancel)
// or whose session reset fails is closed instead, so no dirty connection ever reaches the next
// borrower.
template <class Traits>
class LentClient {
 public:
  using Connection = typename Traits::Connection;

  LentClient(std::shared_ptr<ClientPool<Traits>> pool, std::unique_ptr<Connection> conn);
  LentClient(LentClient&&) noexcept;
  LentClient& operator=(LentClient&&) = delete;
  ~LentClient();

  Connection& operator*() const { return *conn_; }
  Connection* operator->() const { return conn_.get(); }

 private:
  std::shared_ptr<ClientPool<Traits>> pool_;
  std::unique_ptr<Connection> conn_;
};

// The client pool of the SQL client libraries that have none (libpq, Connector/C). Safe for
// concurrent use; shared by a provider and its clones. Waiters are served in arrival order; new
// connections are opened on demand up to the maximum; idle and over-age connections are closed
// when the pool next looks at them.
//
// `Traits` names the client: `Connection` (created_at, last_used, touch, ping, is_idle),
// `Options`, `open(options, deadline)` answering a new connection or throwing the client's
// failure, and `[[noreturn]] fail(SqlClientErrorKind, const char*)` throwing that failure.
// Optionally a session reset in two halves, `static bool start_reset(Connection&)` and
// `static bool finish_reset(Connection&)`: the first runs on every connection that comes back
// idle and sends what puts the session back as opened (settings, selected database, locks,
// temporary objects); the second runs before the connection is lent again and waits for the
// server's answer, so a borrower waits only for a reset the server has not finished. Each
// answers false when the session could not be put back, which closes the connection; neither
// throws. The members
// are defined in client_pool_internal.h and instantiated once per client, beside its traits.
template <class Traits>
class ClientPool : public std::enable_shared_from_this<ClientPool<Traits>> {
 public:
  using Connection = typename Traits::Connection;
  using Options = typename Traits::Options;

  // Opens `min_connections` connections (at least one) within the acquire time-out. Throws the
  // client's failure with the first connect failure.
  static std::shared_ptr<ClientPool> open(Options options, ClientPoolSettings settings);
  ~ClientPool();

  // Waits up to the acquire time-out. Throws the client's failure: PoolTimeout, PoolClosed, or
  // the failure of opening a new connection. A wait whose `abandoned` flag is set (then
  // wake_waiters called) gives up at once with kind Other.
  LentClient<Traits> acquire(const std::atomic<bool>* abandoned = nullptr);
  // Lets every waiter look at its `abandoned` flag again.
  void wake_waiters();
  // Closes the idle connections at once and refuses new borrowers; lent connections are closed
  // when they come back. Does not wait for them.
  void close();
  bool is_closed() const;
  // Open connections, lent ones included.
  std::size_t size() const;

 private:
  friend class LentClient<Traits>;

  ClientPool(Options options, ClientPoolSettings settings);
  void give_back(std::unique_ptr<Connection> conn);
  bool expired(const Connection& conn, std::chrono::steady_clock::time_point now) const;
  // The check before lending an idle connection; false means close it and try another.
  bool passes_borrow_check(Connection& conn, std::chrono::steady_clock::time_point now) const;
  void forget_one();

  const Options options_;
  const ClientPoolSettings settings_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Connection>> idle_;  // guarded by mutex_
  std::deque<std::uint64_t> waiters_;             // guarded by mutex_: tickets in arrival order
  std::uint64_t next_ticket_ = 0;                 // guarded by mutex_
  std::size_t open_ = 0;                          // guarded by mutex_
  bool closed_ = false;                           // guarded by mutex_
};

}  // namespace quillmere
