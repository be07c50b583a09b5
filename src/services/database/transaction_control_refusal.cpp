#include "services/database/transaction_control_refusal.h"

#include "support/error/app_error.h"
#include "support/sql/transaction_control.h"

namespace quillmere {

void refuse_transaction_control(const std::vector<std::string>& statements, SqlDialect dialect,
                                std::string_view what) {
  // Without a dialect there is no SQL text to read, and no transaction to break.
  if (dialect == SqlDialect::None) return;
  for (std::size_t index = 0; index < statements.size(); ++index) {
    const TransactionControlScan scan = scan_transaction_control(statements[index], dialect);
    const std::string position = "Statement " + std::to_string(index + 1) + " of the " + std::string(what);
    if (!scan.readable) {
      throw AppError(AppErrorKind::VALID_001,
                     position +
                         " ends inside a string, quoted name or comment, so its statements cannot "
                         "be told apart; close it and run the " +
                         std::string(what) + " again");
    }
    if (scan.any()) {
      throw AppError(AppErrorKind::VALID_001,
                     position + " begins, commits, rolls back or marks a transaction, but the " +
                         std::string(what) +
                         " runs in a transaction of its own; remove that statement and run it again");
    }
  }
}

}  // namespace quillmere
