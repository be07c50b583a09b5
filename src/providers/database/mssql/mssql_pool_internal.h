#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "morvath/net/config.h"
#include "morvath/wire/value.h"
#include "providers/database/mssql/mssql_connection_internal.h"
#include "providers/database/runtime/idle_probe.h"

namespace quillmere {

struct ProviderConnectionConfig;

using MssqlDeathEpoch = std::shared_ptr<std::atomic<std::uint64_t>>;

// What the pool opens and tests connections with. `death_epoch` is shared with the provider and
// with every later pool it builds; `idle_validation_ms` is the provider's threshold cell.
struct MssqlConnectionManager {
  morvath::TdsClientConfig tds_config;
  MssqlDeathEpoch death_epoch;
  IdleProbeThreshold idle_validation_ms;
  bool validate_on_borrow = false;
  MssqlNow now = mssql_steady_now();
};

// Resolves the configured address, connects over TCP (no-delay) and runs the handshake under
// its deadline; a routing answer is followed once. Throws the TDS client's error.
boost::asio::awaitable<std::unique_ptr<MssqlConnection>> mssql_manager_connect(
    const MssqlConnectionManager& manager);
// Check-out test of an idle connection: older than the last observed death, or failing
// "SELECT 1" when validation is due, rejects it.
boost::asio::awaitable<bool> mssql_connection_is_valid(const MssqlConnectionManager& manager,
                                                       MssqlConnection& conn);
// Check-in test: the connection must be closed. The first death seen advances the epoch.
bool mssql_connection_is_broken(const MssqlConnectionManager& manager, MssqlConnection& conn);

struct MssqlPoolSettings {
  std::uint32_t max_size = 10;
  std::uint32_t min_idle = 1;
  std::chrono::milliseconds connection_timeout{10000};
  std::chrono::milliseconds max_lifetime{std::chrono::minutes(30)};
  std::chrono::milliseconds idle_timeout{std::chrono::minutes(10)};
  std::chrono::milliseconds reaping_interval{std::chrono::seconds(30)};
};

// The pool sizes of a provider's settings. Throws VALID_001 naming the setting for a maximum or
// connect time-out of zero, or a minimum above the maximum.
MssqlPoolSettings mssql_pool_settings(const ProviderConnectionConfig& config);

// The pool's own time-out failure of a check-out.
class MssqlPoolTimeout : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class MssqlPool;

// A checked-out connection; giving it back (or dropping it) runs the check-in test. Holds the
// pool, so it can be given back after the provider dropped the pool. Move-only.
class MssqlPooledConnection {
 public:
  MssqlPooledConnection() = default;
  MssqlPooledConnection(std::shared_ptr<MssqlPool> pool, std::unique_ptr<MssqlConnection> conn);
  MssqlPooledConnection(MssqlPooledConnection&&) noexcept = default;
  MssqlPooledConnection& operator=(MssqlPooledConnection&& other) noexcept;
  MssqlPooledConnection(const MssqlPooledConnection&) = delete;
  MssqlPooledConnection& operator=(const MssqlPooledConnection&) = delete;
  ~MssqlPooledConnection();

  explicit operator bool() const { return conn_ != nullptr; }
  MssqlConnection& operator*() const { return *conn_; }
  MssqlConnection* operator->() const { return conn_.get(); }
  // The pool the connection came from: its thread is where the connection is used.
  const std::shared_ptr<MssqlPool>& pool() const { return pool_; }
  void release();

 private:
  std::shared_ptr<MssqlPool> pool_;
  std::unique_ptr<MssqlConnection> conn_;
};

// The provider's pool of TDS connections, with an I/O thread of its own on which every
// connection's coroutines run; the pool's bookkeeping is touched on that thread only. Idle
// connections are reused oldest-returned first.
class MssqlPool : public std::enable_shared_from_this<MssqlPool> {
 public:
  MssqlPool(MssqlConnectionManager manager, MssqlPoolSettings settings);
  ~MssqlPool();
  MssqlPool(const MssqlPool&) = delete;
  MssqlPool& operator=(const MssqlPool&) = delete;

  boost::asio::any_io_executor executor() const;
  const MssqlConnectionManager& manager() const { return manager_; }

  // Opens the minimum number of idle connections and starts the reaper; the first connection
  // that cannot be opened within the connection time-out fails the build with its error.
  boost::asio::awaitable<void> start();
  // Checks a connection out: an idle one that passes the check-out test, else a new one while
  // below the maximum, else the first one given back. Throws the connection attempt's error, or
  // MssqlPoolTimeout after the connection time-out.
  boost::asio::awaitable<MssqlPooledConnection> get();
  // Idle connections now (for tests and the bench).
  std::size_t idle_count() const;
  // Closes the pool without waiting, from any thread: idle connections are closed, every
  // checked-out one gets an attention when a request is in flight on it and is closed, later
  // check-outs fail and connections given back are closed.
  void close();
  // From any thread, without waiting: every checked-out connection with a request in flight gets
  // an attention and is closed, so that its statement stops on the server and fails at once; the
  // pool stays open.
  void stop_busy();

  // Runs `body` on the pool's thread and blocks the calling thread for its outcome. Must not be
  // called from the pool's thread.
  template <typename Body>
  auto block_on(Body&& body) {
    return boost::asio::co_spawn(*io_, std::forward<Body>(body), boost::asio::use_future).get();
  }

 private:
  friend class MssqlPooledConnection;
  void give_back(std::unique_ptr<MssqlConnection> conn);
  // A connection checked out, and known as such until its check-in.
  MssqlPooledConnection hand_out(std::unique_ptr<MssqlConnection> conn);
  void check_in(std::unique_ptr<MssqlConnection> conn);
  // One connection, attempts repeated with a growing pause until `deadline`; the last error is
  // thrown.
  boost::asio::awaitable<std::unique_ptr<MssqlConnection>> open_with_retry(MssqlSteadyTime deadline);
  void replenish();
  void reap();
  void wake_one();
  bool past_lifetime(const MssqlConnection& conn) const;

  std::shared_ptr<boost::asio::io_context> io_;
  MssqlConnectionManager manager_;
  MssqlPoolSettings settings_;
  // Touched on the pool's thread only.
  std::deque<std::unique_ptr<MssqlConnection>> idle_;
  std::uint32_t total_ = 0;  // idle, checked out, and being opened
  std::deque<std::shared_ptr<boost::asio::steady_timer>> waiters_;
  std::vector<MssqlConnection*> busy_;  // checked out and not yet checked in
  bool closing_ = false;
  std::atomic<std::size_t> idle_seen_{0};
  std::thread thread_;
};

// mssql_pool_get: a checked-out connection of `pool` (see MssqlPool::get).
boost::asio::awaitable<MssqlPooledConnection> mssql_pool_get(std::shared_ptr<MssqlPool> pool);

// Every result set of a batch, in response order; each a list of rows.
using MssqlBatchResult = std::vector<std::vector<morvath::TdsRow>>;

// One SQL batch without parameters on a checked-out connection, the whole response kept. The
// connection's refusals (write poisoned, out of sync, unanswered attention) come first; the
// outcome is recorded on the connection. Throws the TDS client's error.
boost::asio::awaitable<MssqlBatchResult> mssql_run_batch(MssqlConnection& conn, std::string_view text);

}  // namespace quillmere
