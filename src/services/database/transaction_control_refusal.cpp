/*
 * Checks a list of SQL statements before it runs and throws at the first one that would break the
 * transaction around the list. Both checks only read text: one scans for transaction control by
 * dialect, the other looks for implicit commits.
 */
#include "services/database/transaction_control_refusal.h"

#include <fmt/format.h>

#include "support/error/app_error.h"
#include "support/sql/implicit_commit.h"
#include "support/sql/transaction_control.h"
#include "support/text/trim_space.h"

namespace quillmere {

void refuse_transaction_control(const std::vector<std::string>& statements, SqlDialect dialect,
                                std::string_view what) {
  // Without a dialect there is no SQL text to read, and no transaction to break.
  if (dialect == SqlDialect::None) return;
  for (std::size_t index = 0; index < statements.size(); ++index) {
    const TransactionControlScan scan = scan_transaction_control(statements[index], dialect);
    const std::string position = "Statement " + std::to_string(index + 1) + " of the " + std::string(what);
    // Tested before scan.any(), because an unreadable text cannot prove that it holds no
    // transaction control.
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

void refuse_implicit_commits(const std::vector<std::string>& statements, std::string_view what) {
  constexpr std::size_t kShown = 60;
  for (std::size_t index = 0; index < statements.size(); ++index) {
    if (!commits_implicitly(statements[index])) continue;
    const std::string_view text = trim_space(statements[index]);
    // The position counts from 1, so index 0 is "Statement 1". The trimmed text is cut at kShown
    // characters: 75 are shown as the first 60 and "...", while exactly 60 appear whole without
    // the dots.
    throw AppError(
        AppErrorKind::VALID_001,
        fmt::format("Statement {} of the {} ({}{}) makes the server commit implicitly, so the {} "
                    "could not be rolled back as one; nothing was run. Run that statement on its own",
                    index + 1, what, text.substr(0, kShown), text.size() > kShown ? "..." : "", what));
  }
}

}  // namespace quillmere
