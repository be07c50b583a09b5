#pragma once

#include <memory>
#include <mutex>

#include "providers/database/mysql/my_connection_internal.h"

namespace quillmere {

// The open transaction's connection, apart from the pool. The mutex is held for every exchange
// on it, so statements never overlap with each other or with commit and rollback. Dropping the
// slot closes the connection; the server then rolls back.
struct MyTransactionSlot {
  std::mutex mutex;
  std::unique_ptr<MyConnection> conn;  // guarded by mutex; present while a transaction is open
};

}  // namespace quillmere
