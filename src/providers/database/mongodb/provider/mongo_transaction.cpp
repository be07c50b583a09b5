/*
 * Starts, ends and reports the provider's one multi-document transaction, whose session lives in
 * the shared slot_ and is present exactly while a transaction is open. begin_transaction fills the
 * slot, and commit and rollback both go through end_transaction, which empties it. Each access to
 * the session here holds the slot's mutex.
 */
#include <spdlog/spdlog.h>

#include "providers/database/mongodb/command/bson_document_internal.h"
#include "providers/database/mongodb/provider/mongo_error_internal.h"
#include "providers/database/mongodb/provider/mongo_link_internal.h"
#include "providers/database/mongodb/provider/mongodb_provider.h"
#include "support/error/connection_errors.h"
#include "support/error/transaction_errors.h"

namespace quillmere {

void MongoDbProvider::begin_transaction() {
  spdlog::debug("begin_transaction provider=mongodb");
  if (!transactions_supported_) {
    throw AppError(
        AppErrorKind::RES_003,
        "Transactions require a MongoDB replica set or sharded cluster. Standalone instances do not "
        "support transactions.");
  }
  std::lock_guard lock(slot_->mutex);
  // Checked under the lock that stays held until the session is stored, so of two concurrent
  // begins the second finds the first one's session and throws.
  if (slot_->session) throw transaction_already_active_error();
  if (!pool_) throw not_connected_error();
  MongoSession session = start_mongo_session(pool_, AppErrorKind::TX_002, "Failed to start session: ");
  bson_error_t error{};
  if (!mongoc_client_session_start_transaction(session.session.get(), nullptr, &error)) {
    throw mongo_error(AppErrorKind::TX_002, "Failed to start transaction: ", error, false);
  }
  // Stored only once the driver has started the transaction: after a failed start the slot stays
  // empty and a new begin is possible.
  slot_->session = std::move(session);
}

void MongoDbProvider::end_transaction(bool commit) {
  std::lock_guard lock(slot_->mutex);
  std::optional<MongoSession> session;
  // Taking the session out first leaves the slot empty on each path below, so a second commit or
  // rollback throws TX_005. The lock is held through the server call, so is_in_transaction waits
  // for the outcome.
  session.swap(slot_->session);
  if (!session) throw AppError::from_kind(AppErrorKind::TX_005);
  bson_error_t error{};
  LocalBson reply;
  const bool ended =
      commit ? mongoc_client_session_commit_transaction(session->session.get(), reply.get(), &error)
             : mongoc_client_session_abort_transaction(session->session.get(), &error);
  // The session ends here, whatever the outcome: a failed commit is not retried through it.
  if (!ended) {
    throw commit ? mongo_error(AppErrorKind::TX_003, kCommitFailed, error, false)
                 : mongo_error(AppErrorKind::TX_004, kRollbackFailed, error, false);
  }
}

void MongoDbProvider::commit_transaction() {
  spdlog::debug("commit_transaction provider=mongodb");
  end_transaction(true);
}

void MongoDbProvider::rollback_transaction() {
  spdlog::debug("rollback_transaction provider=mongodb");
  end_transaction(false);
}

bool MongoDbProvider::is_in_transaction() {
  std::lock_guard lock(slot_->mutex);
  return slot_->session.has_value();
}

}  // namespace quillmere
