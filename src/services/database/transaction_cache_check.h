#pragma once

#include <functional>
#include <string>

namespace quillmere {

class ColumnRegistry;
class DatabaseProvider;

// Runs `operation` on a provider the caller has locked, between two questions of whether a
// transaction is open. When the answers differ, or a transaction was open and the operation
// failed, the connection's column metadata generation moves on, so metadata cached or loading
// across the change counts as stale. The operation's outcome (its exception) is passed on.
void run_with_tx_cache_check(DatabaseProvider& provider, ColumnRegistry& registry,
                             const std::string& connection_id, const std::function<void()>& operation);

// Commits, or rolls back when `rollback` is set, the same way.
void end_transaction_with_cache_check(DatabaseProvider& provider, ColumnRegistry& registry,
                                      const std::string& connection_id, bool rollback);

}  // namespace quillmere
