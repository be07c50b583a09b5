#include "services/database/execute/typed_transaction_lease.h"

#include "providers/database/runtime/connection_pool.h"

namespace quillmere {

void move_lease_after_typed_transaction(ConnectionPool& pool, const std::string& connection_id,
                                        const std::string& session_id, TransactionControl control) {
  if (control == TransactionControl::Begin) {
    pool.lease(connection_id, session_id);
  } else if (control == TransactionControl::Commit || control == TransactionControl::Rollback) {
    // Another session's lease is not this statement's to free. Leases only change under the
    // provider lock, so the holder cannot change between the two steps.
    if (pool.lease_holder(connection_id) == session_id) pool.release_lease(connection_id);
  }
}

}  // namespace quillmere
