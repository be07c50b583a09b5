#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "domain/database/metadata_queries.h"
#include "domain/database/query_result.h"
#include "providers/database/runtime/connection_pool.h"
#include "providers/database/runtime/pool_close.h"
#include "providers/database/runtime/pool_provider.h"
#include "providers/database/runtime/provider_lease.h"
#include "services/connections/connection_service.h"
#include "services/connections/lifecycle_state.h"
#include "support/error/app_error.h"
#include "support/runtime/detached_threads.h"
#include "support/runtime/signal_stack.h"

namespace quillmere {

namespace {

constexpr std::chrono::seconds kServerVersionLimit{6};

// The kinds whose backup engines run external dump and restore programs, which must match the
// server's version.
bool backup_requires_cli_tools(DatabaseType type) {
  return type == DatabaseType::Postgresql || type == DatabaseType::Mysql || type == DatabaseType::Mariadb ||
         type == DatabaseType::Mongodb;
}

// The text of the last string cell of the first row.
std::optional<std::string> version_in(const QueryResult& result) {
  if (result.rows.empty()) return std::nullopt;
  for (std::size_t column = result.rows.cell_count(0); column-- > 0;) {
    const ResultRows::CellView cell = result.rows.cell(0, column);
    if (cell.type == CellType::Text) return std::string(cell.text);
  }
  return std::nullopt;
}

std::optional<std::string> query_server_version(ConnectionPool& pool, const std::string& id,
                                                const ConnectionService::StatementRunner& run_statement) {
  try {
    const std::string statement =
        lease_connection(pool, id, {CallClass::CoreRead})->metadata_queries().server_version;
    return version_in(run_statement(id, statement));
  } catch (const AppError&) {
    return std::nullopt;
  }
}

// Closes a connection the query opened for itself, unless a connect of the user's has taken it
// over meanwhile. The runtime password stays: the user did not ask for a disconnect.
void close_borrowed(ConnectionPool& pool, LifecycleState& state, const std::string& id) {
  auto lock = state.connect_locks.get(id);
  std::lock_guard connecting(*lock);
  if (!state.borrowed.take(id)) return;
  try {
    pool_close(pool, id);
  } catch (const AppError&) {
    // The entry is out of the pool whatever the provider answered.
  }
}

struct VersionOutcome {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::optional<std::string>> version;
  bool closed = false;
};

}  // namespace

std::optional<std::string> ConnectionService::server_version(const std::string& id,
                                                             StatementRunner run_statement) {
  const auto connection = get_for_secret_use(id);
  if (!connection || !backup_requires_cli_tools(connection->type)) return std::nullopt;

  bool opened = false;
  const ConnectEpochs::Epoch epoch = lifecycle_->connect_epochs.current(id);
  {
    auto lock = lifecycle_->connect_locks.get(id);
    std::lock_guard connecting(*lock);
    if (!pool_is_connected(*pool_, id)) {
      try {
        run_connect(id, epoch);
      } catch (const AppError&) {
        return std::nullopt;
      }
      lifecycle_->borrowed.put(id, true);
      opened = true;
    }
  }

  // The query runs on a thread of its own holding only shared state, so that giving up on it at
  // the limit leaves it to finish (and close what it opened) by itself.
  const auto deadline = std::chrono::steady_clock::now() + kServerVersionLimit;
  auto outcome = std::make_shared<VersionOutcome>();
  start_detached_thread(
      [pool = pool_, state = lifecycle_, id, opened, outcome, run = std::move(run_statement)] {
        use_alternate_signal_stack();
        auto version = query_server_version(*pool, id, run);
        {
          std::lock_guard lock(outcome->mutex);
          outcome->version = std::move(version);
        }
        outcome->changed.notify_all();
        if (opened) close_borrowed(*pool, *state, id);
        {
          std::lock_guard lock(outcome->mutex);
          outcome->closed = true;
        }
        outcome->changed.notify_all();
      });

  std::unique_lock lock(outcome->mutex);
  if (!outcome->changed.wait_until(lock, deadline, [&] { return outcome->version.has_value(); })) {
    return std::nullopt;
  }
  // Answer once the connection is closed again, unless the close itself outlasts the limit.
  outcome->changed.wait_until(lock, deadline, [&] { return outcome->closed; });
  return *outcome->version;
}

}  // namespace quillmere
