/*
 * Compares a provider's transaction state before and after an operation and moves the connection's
 * column generation on when it changed; commit and rollback go through the same comparison.
 */
#include "services/database/transaction_cache_check.h"

#include "domain/database/database_provider.h"
#include "providers/database/runtime/column_registry.h"

namespace quillmere {

void run_with_tx_cache_check(DatabaseProvider& provider, ColumnRegistry& registry,
                             const std::string& connection_id, const std::function<void()>& operation) {
  const bool before = provider.is_in_transaction();
  try {
    operation();
  } catch (...) {
    const bool after = provider.is_in_transaction();
    // With a transaction open before and after the failure, the generation still moves on; with
    // none open either time, it stays.
    if (before || before != after) column_registry_bump_generation(registry, connection_id);
    throw;
  }
  if (provider.is_in_transaction() != before) column_registry_bump_generation(registry, connection_id);
}

void end_transaction_with_cache_check(DatabaseProvider& provider, ColumnRegistry& registry,
                                      const std::string& connection_id, bool rollback) {
  run_with_tx_cache_check(provider, registry, connection_id, [&] {
    if (rollback) {
      provider.rollback_transaction();
    } else {
      provider.commit_transaction();
    }
  });
}

}  // namespace quillmere
