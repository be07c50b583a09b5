#include "services/database/execute/statement_batch.h"

#include <mutex>
#include <nlohmann/json.hpp>

#include "providers/database/runtime/connection_pool.h"
#include "providers/database/runtime/pool_provider.h"
#include "providers/database/runtime/provider_lease.h"
#include "services/database/database_service.h"
#include "services/database/transaction_control_refusal.h"
#include "support/error/app_error.h"
#include "support/error/app_error_format.h"

namespace quillmere {

TransactionBatchResult execute_in_transaction(DatabaseService& service, const std::string& connection_id,
                                              const StatementBatchRequest& request) {
  ExecuteOptions options;
  options.database = request.database;
  options.tab_id = request.tab_id;
  options.save_to_history = request.save_to_history;
  options.user_authored = true;

  TransactionBatchResult batch;
  if (request.queries.empty()) {
    batch.success = true;
    return batch;
  }
  // Editor sessions begin and end their transactions under this lock: none starts mid-batch.
  std::shared_ptr<std::mutex> operation_lock = service.pool().operation_lock(connection_id);
  std::lock_guard hold(*operation_lock);
  ProviderHandle handle = pool_get_provider(service.pool(), connection_id);
  // Held from the check to the commit or rollback: a statement of another command waits for the
  // batch instead of joining its transaction, and nothing ends that transaction halfway.
  ProviderLease provider = lease_provider(handle, {CallClass::UserStatement});
  refuse_transaction_control(request.queries, provider->sql_dialect(), "statement list");
  if (provider->ddl_commits_implicitly()) refuse_implicit_commits(request.queries, "statement list");
  if (provider->is_in_transaction()) throw AppError::from_kind(AppErrorKind::TX_001);
  const bool transactional = provider->supports_transactions();
  if (transactional) provider->begin_transaction();
  const ExecuteControl control{provider.held(), nullptr};
  try {
    for (const std::string& sql : request.queries)
      batch.results.push_back(service.execute_query(connection_id, sql, options, control));
    if (transactional) provider->commit_transaction();
    batch.success = true;
  } catch (const AppError& error) {
    batch.error = app_error_fmt(error);
    if (transactional) {
      try {
        if (provider->is_in_transaction()) provider->rollback_transaction();
      } catch (const AppError&) {
        // The error that stopped the batch is the one the user needs to see.
      }
    }
  }
  return batch;
}

}  // namespace quillmere
