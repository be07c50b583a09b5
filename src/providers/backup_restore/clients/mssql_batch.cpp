/*
 * Lets the blocking backup and restore code run SQL batches on an asynchronous connection pool.
 * Each batch is started as a coroutine on the pool's executor while the calling thread waits on a
 * future, waking regularly to look at the cancel flag. Queries and plain statements share this one
 * path and differ only in their error text and in whether the rows are kept. A pool has to be
 * created first and passed to every batch.
 */
#include <fmt/format.h>

#include "providers/backup_restore/clients/mssql_batch_internal.h"
#include "providers/database/mssql/mssql_pool_internal.h"

namespace quillmere {
namespace {

using boost::asio::awaitable;

constexpr auto kConnectLimit = std::chrono::seconds(10);
constexpr auto kPoolWait = std::chrono::seconds(30);
// How often a running batch looks at its cancel flag, and how long a stopped one is waited for
// (its read fails as soon as the attention has closed the connection).
constexpr auto kCancelTick = std::chrono::milliseconds(100);
constexpr auto kStoppedWait = std::chrono::seconds(3);

// One batch; the rows of its first result set. `failure` is the message of a failed batch.
std::vector<morvath::TdsRow> run_batch(const MssqlEnginePool& pool, const std::string& sql, AppErrorKind kind,
                                       const char* failure, const CancelFlag& cancel) {
  // A null flag means the batch cannot be cancelled.
  const auto cancelled = [&] { return cancel && cancel->load(); };
  if (cancelled()) throw AppError::from_kind(AppErrorKind::BACKUP_005);
  // The batch owns copies of what it uses: a cancelled one may still be ending after this returns.
  auto running = boost::asio::co_spawn(
      pool->executor(),
      [pool, sql, kind, failure = std::string(failure)]() -> awaitable<std::vector<morvath::TdsRow>> {
        // Getting a connection and running the batch are caught separately, so a failed login is
        // not reported as a failed query.
        MssqlPooledConnection conn;
        try {
          conn = co_await mssql_pool_get(pool);
        } catch (const std::exception& e) {
          throw AppError(kind, fmt::format("Failed to acquire MSSQL connection: {}", e.what()));
        }
        MssqlBatchResult result;
        try {
          result = co_await mssql_run_batch(*conn, sql);
        } catch (const std::exception& e) {
          // The text is chosen at run time, hence fmt::runtime; it must contain a single {} for
          // the server's message.
          throw AppError(kind, fmt::format(fmt::runtime(failure), e.what()));
        }
        // A batch without result sets gives no rows, so callers check for empty before using the
        // first one.
        if (result.empty()) co_return std::vector<morvath::TdsRow>{};
        co_return std::move(result.front());
      },
      boost::asio::use_future);
  // Blocks the caller, so it must not run on a thread the pool's executor needs. A batch that
  // finishes before the next look at the flag still returns its result.
  while (running.wait_for(kCancelTick) != std::future_status::ready) {
    if (!cancelled()) continue;
    // With a 100 ms tick and a 3 s wait, a cancel returns after roughly 3.1 s at most. The stopped
    // batch's own outcome is dropped in favour of BACKUP_005.
    pool->stop_busy();
    running.wait_for(kStoppedWait);
    throw AppError::from_kind(AppErrorKind::BACKUP_005);
  }
  // Rethrows on this thread whatever the coroutine threw.
  return running.get();
}

}  // namespace

MssqlEnginePool mssql_engine_pool(const MssqlConnectionSettings& settings, AppErrorKind kind) {
  try {
    MssqlConnectionManager manager{.tds_config = mssql_build_tds_config(settings, kConnectLimit),
                                   .death_epoch = std::make_shared<std::atomic<std::uint64_t>>(0),
                                   .idle_validation_ms = idle_probe_threshold_new(),
                                   .validate_on_borrow = true};
    MssqlPoolSettings pool_settings;
    // With one connection at most, the steps of a restore cannot overlap; with no idle minimum,
    // none has to be held open.
    pool_settings.max_size = 1;
    pool_settings.min_idle = 0;
    pool_settings.connection_timeout = kPoolWait;
    return std::make_shared<MssqlPool>(std::move(manager), pool_settings);
  } catch (const std::exception& e) {
    throw AppError(kind, fmt::format("Failed to connect to MSSQL: {}", e.what()));
  }
}

std::vector<morvath::TdsRow> mssql_query_rows(const MssqlEnginePool& pool, const std::string& sql,
                                              AppErrorKind kind, const CancelFlag& cancel) {
  return run_batch(pool, sql, kind, "MSSQL query failed: {}", cancel);
}

void mssql_execute_statement(const MssqlEnginePool& pool, const std::string& sql, AppErrorKind kind,
                             const CancelFlag& cancel) {
  run_batch(pool, sql, kind, "MSSQL statement failed: {}", cancel);
}

// NULL and undecodable cells look the same to the caller, so this suits only values whose absence
// is handled, such as the default data directory.
std::optional<std::string> mssql_text_or_none(const morvath::TdsRow& row, std::size_t index) {
  try {
    return row.get_str(index);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Compares names exactly, including case. Finding the column by name spares the caller from
// relying on its position in a wide result such as RESTORE HEADERONLY.
std::optional<std::string> mssql_text_by_name(const morvath::TdsRow& row, std::string_view name) {
  const auto& columns = *row.columns();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].name == name) return mssql_text_or_none(row, i);
  }
  return std::nullopt;
}

}  // namespace quillmere
