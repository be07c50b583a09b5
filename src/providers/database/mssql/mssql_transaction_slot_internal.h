#pragma once

#include <atomic>
#include <mutex>

#include "providers/database/mssql/mssql_pool_internal.h"

namespace quillmere {

// The provider's one transaction: a checked-out connection kept from begin to commit or
// rollback. The lock is held for each transaction operation, disconnect, and every statement
// that runs on the held connection, the exchange with the server included.
struct MssqlTransactionSlot {
  std::mutex mutex;
  MssqlPooledConnection conn;  // guarded by mutex
  // A disconnect closed the connection while a statement held the lock: that statement empties
  // the slot when it ends.
  std::atomic<bool> closed_by_disconnect{false};
};

}  // namespace quillmere
