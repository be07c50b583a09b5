#pragma once

#include <optional>
#include <string_view>

#include "support/sql/sql_style.h"
#include "support/sql/statement_classification.h"
#include "support/sql/transaction_control.h"

namespace quillmere {

class DatabaseProvider;

// Transaction control typed by the user. A pooled connection left inside a transaction the
// provider does not know of would be dropped or reused with it, so BEGIN, COMMIT and ROLLBACK
// go to the provider's transaction operations instead of the server.

// Begin, Commit or Rollback when the text is one such statement; none when it runs as written
// (no transaction control, or SAVEPOINT and its kin, which work inside the open transaction).
// Throws VALID_001 for BEGIN, COMMIT or ROLLBACK among other statements and for the forms the
// operations cannot take (options, prepared transactions). Pure; never touches a server.
std::optional<TransactionControl> typed_transaction_control(std::string_view sql, SqlDialect dialect,
                                                            StatementClassification classification);

// Runs it on the provider, whose lock the caller holds. Throws RES_003 for a provider without
// transactions, and the provider's TX_00x errors (TX_005 when none is open to end).
void run_typed_transaction(DatabaseProvider& provider, TransactionControl control);

}  // namespace quillmere
