#pragma once

#include <memory>
#include <mutex>

#include "providers/database/postgres/pg_connection_internal.h"

namespace quillmere {

// The open transaction's dedicated connection, apart from the pool. The mutex is held for every
// exchange on that connection, so statements on it never overlap with each other or with
// commit and rollback. Dropping the slot closes the connection; the server then rolls back.
struct PgTransactionSlot {
  std::mutex mutex;
  std::unique_ptr<PgConnection> conn;  // guarded by mutex; present while a transaction is open
};

}  // namespace quillmere
