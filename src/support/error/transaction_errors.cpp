/*
 * Builds the errors for transactions that cannot begin, are not there to end, or vanished with
 * their connection.
 */
#include "support/error/transaction_errors.h"

#include <fmt/format.h>

namespace quillmere {

AppError transaction_already_active_error() {
  return AppError(AppErrorKind::TX_002, "A transaction is already active");
}

AppError transaction_begin_error(std::string_view detail) {
  return AppError(AppErrorKind::TX_002, fmt::format("Failed to begin transaction: {}", detail));
}

AppError no_transaction_in_progress_error(AppErrorKind kind) {
  return AppError(kind, "No transaction in progress");
}

// The text states that the changes were rolled back and this statement was not run, so the user
// knows that running it again does not apply it twice.
AppError transaction_lost_error() {
  return AppError(AppErrorKind::TX_005,
                  "The session's transaction was lost with its server connection (disconnected, deleted or "
                  "the link dropped), and the server rolled back its changes; this statement was not run. "
                  "Begin a new transaction, or run the statement again to run it outside one");
}

}  // namespace quillmere
