/*
 * Recognises a transaction command typed as a statement and carries it out through the provider's
 * own operations. typed_transaction_control decides from the text alone, before anything runs; its
 * answer, when there is one, is what run_typed_transaction expects.
 */
#include "services/database/execute/typed_transaction.h"

#include <algorithm>
#include <string>

#include "domain/database/database_provider.h"
#include "support/error/app_error.h"

namespace quillmere {

std::optional<TransactionControl> typed_transaction_control(std::string_view sql, SqlDialect dialect,
                                                            StatementClassification classification) {
  // Only these kinds can hold transaction control: the classifier labels several statements, and
  // those it does not know (END, ABORT), as unknown.
  if (dialect == SqlDialect::None ||
      (classification.kind != StatementKind::Tcl && classification.kind != StatementKind::Unknown)) {
    return std::nullopt;
  }
  // Holds one label per statement, so the checks below work on their number and labels and not on
  // the text.
  const TransactionControlScan scan = scan_transaction_control(sql, dialect);
  const auto ends_or_opens = [](TransactionControl label) {
    return label != TransactionControl::None && label != TransactionControl::Savepoint;
  };
  // "BEGIN; SELECT 1" gives the labels Begin and None and is refused. "SAVEPOINT a; SELECT 1"
  // gives Savepoint and None, passes here, and runs as written through the size check below. An
  // Unsupported label in a list is refused here too.
  if (scan.statements.size() > 1 &&
      std::any_of(scan.statements.begin(), scan.statements.end(), ends_or_opens)) {
    throw AppError(AppErrorKind::VALID_001,
                   "BEGIN, COMMIT and ROLLBACK must each be run as a statement of its own, so that the "
                   "connection keeps track of its transaction; run them apart from the other statements");
  }
  // Also covers text with no statement in it, for which front() would be undefined.
  if (scan.statements.size() != 1) return std::nullopt;
  switch (scan.statements.front()) {
    case TransactionControl::Begin:
    case TransactionControl::Commit:
    case TransactionControl::Rollback:
      return scan.statements.front();
    case TransactionControl::Unsupported:
      throw AppError(AppErrorKind::VALID_001,
                     "This form of transaction control is not supported: use plain BEGIN, COMMIT or "
                     "ROLLBACK, and set transaction options with SET TRANSACTION right after BEGIN");
    case TransactionControl::None:
    case TransactionControl::Savepoint:
      break;
  }
  return std::nullopt;
}

// Support is checked first, so a refused command leaves the provider untouched. Labels other than
// the three fall through to no action; typed_transaction_control does not return them.
void run_typed_transaction(DatabaseProvider& provider, TransactionControl control) {
  if (!provider.supports_transactions()) {
    throw AppError(AppErrorKind::RES_003, std::string(provider.display_name()) +
                                              " connections have no transactions: BEGIN, COMMIT and "
                                              "ROLLBACK cannot be run on them");
  }
  switch (control) {
    case TransactionControl::Begin:
      provider.begin_transaction();
      break;
    case TransactionControl::Commit:
      provider.commit_transaction();
      break;
    case TransactionControl::Rollback:
      provider.rollback_transaction();
      break;
    default:
      break;
  }
}

}  // namespace quillmere
