#include "providers/database/mssql/mssql_query_canceller.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "providers/database/mssql/mssql_pool_internal.h"
#include "providers/database/mssql/mssql_request.h"
#include "providers/database/mssql/mssql_request_registry.h"

namespace quillmere {

CancelReport MssqlQueryCanceller::cancel(const QueryId& query_id) {
  return mssql_cancel_query(*registry_, query_id);
}

void MssqlQueryCanceller::stop_all() {
  std::shared_ptr<MssqlPool> pool;
  {
    std::lock_guard lock(mutex_);
    pool = pool_.lock();
  }
  if (pool) pool->stop_busy();
}

void MssqlQueryCanceller::watch_pool(const std::shared_ptr<MssqlPool>& pool) {
  std::lock_guard lock(mutex_);
  pool_ = pool;
}

CancelReport mssql_cancel_query(MssqlRequestRegistry& registry, const QueryId& query_id) {
  // Inside a transaction: ending the connection stops the statement and ends the transaction.
  if (registry.cancel_held(query_id)) return CancelReport{CancelOutcome::Requested, false, true};
  auto found = registry.find_for_cancel(query_id);
  if (auto* report = std::get_if<CancelReport>(&found)) return *report;
  std::shared_ptr<MssqlRequest> request = std::get<std::shared_ptr<MssqlRequest>>(std::move(found));
  try {
    // The request's events are applied on its pool's thread; the ack deadline bounds the wait.
    return boost::asio::co_spawn(request->executor(), mssql_request_cancel(request), boost::asio::use_future)
        .get();
  } catch (...) {
    // The pool's thread ended before answering.
    return CancelReport{CancelOutcome::Unconfirmed, true, false};
  }
}

}  // namespace quillmere
