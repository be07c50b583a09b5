#pragma once

#include <memory>
#include <mutex>

#include "domain/database/cancel_report.h"
#include "domain/database/query_canceller.h"
#include "providers/database/postgres/pg_busy_connections_internal.h"
#include "providers/database/postgres/pg_pool.h"
#include "providers/database/postgres/pg_running_queries_internal.h"
#include "providers/database/postgres/postgres_provider.h"

namespace quillmere {

// What stopping a running statement needs, apart from the provider object (which is busy
// running it): the registry of running statements, the busy connections, and the provider's
// pool. Shared by a provider
// and its QueryCanceller.
struct PgCancelTarget {
  std::shared_ptr<PgRunningQueries> running = std::make_shared<PgRunningQueries>();
  std::shared_ptr<PgBusyConnections> busy = std::make_shared<PgBusyConnections>();
  std::mutex mutex;
  std::shared_ptr<PgPool> pool;  // guarded by mutex; the provider's current pool

  std::shared_ptr<PgPool> current_pool() {
    std::lock_guard lock(mutex);
    return pool;
  }
};

// Stops the statement registered under `query_id` with libpq's cancel request: requested once it
// was sent (or when the run still waited for a connection), unconfirmed when it could not be
// sent, not_tracked without an entry. Never throws.
CancelReport pg_cancel_running(PgCancelTarget& target, const QueryId& query_id);

// The provider's canceller: the tracker calls it without the provider lock while the statement
// runs.
class PgQueryCanceller : public QueryCanceller {
 public:
  explicit PgQueryCanceller(std::shared_ptr<PgCancelTarget> target) : target_(std::move(target)) {}
  CancelReport cancel(const QueryId& query_id) override { return pg_cancel_running(*target_, query_id); }
  void abort(const QueryId& query_id) override { target_->running->abort(query_id); }
  void stop_all() override { target_->busy->stop_all(); }

 private:
  std::shared_ptr<PgCancelTarget> target_;
};

}  // namespace quillmere
