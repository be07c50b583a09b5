/*
 * Runs a list of statements one after another on a connection, inside one transaction where the
 * provider supports them. The list is checked first, then the connection's operation lock is held
 * until the function returns. The provider lock is taken only for short steps: beginning,
 * committing and rolling back. An AppError from a statement or from the commit ends the batch and
 * is returned in its result, while errors raised before the first statement are thrown.
 */
#include "services/database/statement_batch.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <nlohmann/json.hpp>

#include "providers/database/utils/connection_pool.h"
#include "providers/database/utils/pool_provider.h"
#include "services/database/database_service.h"
#include "support/error/app_error.h"

namespace quillmere {
namespace {

// The batch owns the transaction: a statement that opens or ends one would break it apart.
bool is_transaction_control(const std::string& sql) {
  // The casts to unsigned char in these lambdas matter: the <cctype> functions are undefined for
  // negative values, which bytes above 127 can be in a plain char.
  const auto begin =
      std::find_if_not(sql.begin(), sql.end(), [](unsigned char c) { return std::isspace(c); });
  // The word ends at the first non-letter, so "  commit;" gives COMMIT, while "BEGINNING" is taken
  // whole and does not match.
  const auto end = std::find_if(begin, sql.end(), [](unsigned char c) { return !std::isalpha(c); });
  std::string word(begin, end);
  std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::toupper(c); });
  return word == "BEGIN" || word == "START" || word == "COMMIT" || word == "ROLLBACK" || word == "END" ||
         word == "ABORT";
}

}  // namespace

TransactionBatchResult execute_in_transaction(DatabaseService& service, const std::string& connection_id,
                                              const StatementBatchRequest& request) {
  // The whole list is checked before a lock is taken or a transaction begun, so a refused batch
  // has changed nothing.
  if (std::any_of(request.queries.begin(), request.queries.end(), is_transaction_control)) {
    throw AppError(AppErrorKind::VALID_001,
                   "The statement list must not begin, commit or roll back a transaction of its own");
  }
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
  std::shared_ptr<std::mutex> operation_lock = service.pool().operation_locks().get(connection_id);
  // Declared after the shared pointer and so released before it, which keeps the mutex alive until
  // it is unlocked.
  std::lock_guard hold(*operation_lock);
  ProviderHandle handle = pool_get_provider(service.pool(), connection_id);
  bool transactional = false;
  {
    // The provider lock ends with this block and is not held while execute_query runs; the
    // operation lock stays.
    ProviderLock provider = handle->lock();
    if (provider->is_in_transaction()) throw AppError::from_kind(AppErrorKind::TX_001);
    if (provider->supports_transactions()) {
      provider->begin_transaction();
      transactional = true;
    }
  }
  try {
    for (const std::string& sql : request.queries)
      batch.results.push_back(service.execute_query(connection_id, sql, options));
    // The commit is inside the try, so a failed commit is reported in the batch like a failed
    // statement.
    if (transactional) handle->lock()->commit_transaction();
    batch.success = true;
  } catch (const AppError& error) {
    // The results gathered before the failure stay in the batch. Without transaction support there
    // is nothing to roll back, and the earlier statements keep their effect.
    batch.error = app_error_fmt(error);
    if (transactional) {
      try {
        ProviderLock provider = handle->lock();
        // Asked again because the transaction may already be over by now, for instance after a
        // failed commit.
        if (provider->is_in_transaction()) provider->rollback_transaction();
      } catch (const AppError&) {
        // The error that stopped the batch is the one the user needs to see.
      }
    }
  }
  return batch;
}

}  // namespace quillmere
