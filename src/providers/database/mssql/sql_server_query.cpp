#include <boost/asio/awaitable.hpp>

#include "providers/database/mssql/mssql_params_internal.h"
#include "providers/database/mssql/mssql_query_canceller.h"
#include "providers/database/mssql/mssql_request.h"
#include "providers/database/mssql/mssql_request_registry.h"
#include "providers/database/mssql/mssql_tracked_internal.h"
#include "providers/database/mssql/mssql_transaction_slot_internal.h"
#include "providers/database/mssql/sql_server_provider.h"
#include "support/sql/sql_classifier.h"
#include "support/sql/statement_classification.h"

namespace quillmere {

namespace {

constexpr MssqlFailureText kWriteFailure{AppErrorKind::QUERY_004, "Update execution failed: "};

bool one_read_or_write(const std::string& query) {
  const StatementClassification c = classify_sql_statement(query, SqlDialect::SqlServer);
  return c.kind == StatementKind::Read || c.kind == StatementKind::Write;
}

}  // namespace

std::uint64_t SqlServerProvider::write_untracked(const std::shared_ptr<MssqlPool>& pool,
                                                 MssqlPooledConnection* held, const std::string& query,
                                                 const ParamList& params) {
  std::uint64_t affected = 0;
  MssqlCall call = mssql_execute_call(query, mssql_tds_params(params), affected);
  // A held connection is used on the thread of the pool it came from.
  const std::shared_ptr<MssqlPool>& runner = held ? held->pool() : pool;
  runner->block_on(mssql_run_untracked(pool, held, std::move(call), kWriteFailure));
  return affected;
}

std::uint64_t SqlServerProvider::execute_write(const std::string& query, ParamList params) {
  {
    std::lock_guard slot(transaction_->mutex);
    if (transaction_->conn) return write_untracked(nullptr, &transaction_->conn, query, params);
  }
  return write_untracked(require_pool(), nullptr, query, params);
}

std::uint64_t SqlServerProvider::write_in_lifecycle(const std::shared_ptr<MssqlPool>& pool,
                                                    const QueryId& query_id, const std::string& query,
                                                    const ParamList& params) {
  std::uint64_t affected = 0;
  MssqlCall call = mssql_execute_call(query, mssql_tds_params(params), affected);
  std::shared_ptr<MssqlRequest> request =
      registry_->register_tracked_request(query_id, pool ? pool->executor() : boost::asio::any_io_executor{});
  // A busy id: the statement runs untracked and cannot be cancelled.
  if (!request) return write_untracked(require_pool(), nullptr, query, params);
  if (!pool) {
    request->apply(RequestEvent{.kind = RequestEvent::Kind::Release});
    throw AppError(AppErrorKind::CONN_008, "Not connected to database");
  }
  pool->block_on(mssql_run_tracked(pool, std::move(request), *transaction_, one_read_or_write(query),
                                   std::move(call), kWriteFailure));
  return affected;
}

std::uint64_t SqlServerProvider::execute_write_tracked(const std::optional<QueryId>& query_id,
                                                       const std::string& query, ParamList params) {
  {
    std::lock_guard slot(transaction_->mutex);
    // Inside a transaction the statement runs on its connection, untracked.
    if (transaction_->conn) return write_untracked(nullptr, &transaction_->conn, query, params);
  }
  if (!query_id) return write_untracked(require_pool(), nullptr, query, params);
  return write_in_lifecycle(current_pool(), *query_id, query, params);
}

CancelReport SqlServerProvider::cancel_query(const QueryId& query_id) {
  return mssql_cancel_query(*registry_, query_id);
}

}  // namespace quillmere
