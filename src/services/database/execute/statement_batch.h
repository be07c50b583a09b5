#pragma once

#include <optional>
#include <string>
#include <vector>

#include "domain/database/query_result.h"

namespace quillmere {

class DatabaseService;

struct TransactionBatchResult {
  bool success = false;
  std::vector<QueryResult> results;  // of the statements that succeeded, in list order
  std::optional<std::string> error;  // the failing statement's error in display form
};

struct StatementBatchRequest {
  std::vector<std::string> queries;
  std::optional<std::string> database;
  bool save_to_history = false;
  std::optional<std::string> tab_id;
};

// Runs the statements one after another as editor runs, stopping at the first failure. Where
// the engine has transactions they run in one: BEGIN before the first, COMMIT after the last,
// ROLLBACK at the first failure, so a batch applies whole or not at all. The connection is held
// from the checks to the end: other commands on it wait, and none joins the batch's transaction.
// Throws VALID_001 when a statement holds transaction control anywhere in its text and TX_001
// when a transaction is already open on the connection; nothing runs then. Statement failures
// are the result, not thrown.
TransactionBatchResult execute_in_transaction(DatabaseService& service, const std::string& connection_id,
                                              const StatementBatchRequest& request);

}  // namespace quillmere
