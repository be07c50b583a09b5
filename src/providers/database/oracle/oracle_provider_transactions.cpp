// The Oracle provider's transaction operations. The worker thread keeps the session's own
// transaction state and decides from it whether a write is committed at once; the provider keeps
// the flag the services read. The transaction-state lock is taken before the connection slot and
// held across the round trip, so begin, commit and rollback of one provider never overlap.
#include <spdlog/spdlog.h>

#include "providers/database/oracle/oracle_provider.h"
#include "support/error/transaction_errors.h"

namespace quillmere {

void OracleProvider::begin_transaction() {
  spdlog::debug("begin_transaction provider=oracle");
  std::lock_guard lock(transaction_mutex_);
  if (in_transaction_) throw transaction_already_active_error();
  with_worker([](const OracleWorkerHandle& handle) { oracle_worker_begin(handle); });
  in_transaction_ = true;
}

void OracleProvider::commit_transaction() {
  spdlog::debug("commit_transaction provider=oracle");
  std::lock_guard lock(transaction_mutex_);
  if (!in_transaction_) throw AppError::from_kind(AppErrorKind::TX_005);
  with_worker([](const OracleWorkerHandle& handle) { oracle_worker_commit(handle); });
  in_transaction_ = false;
}

void OracleProvider::rollback_transaction() {
  spdlog::debug("rollback_transaction provider=oracle");
  std::lock_guard lock(transaction_mutex_);
  if (!in_transaction_) throw AppError::from_kind(AppErrorKind::TX_005);
  with_worker([](const OracleWorkerHandle& handle) { oracle_worker_rollback(handle); });
  in_transaction_ = false;
}

bool OracleProvider::is_in_transaction() {
  std::lock_guard lock(transaction_mutex_);
  return in_transaction_;
}

}  // namespace quillmere
