#pragma once

#include <string_view>

#include "support/error/app_error.h"

namespace quillmere {

// The transaction messages more than one engine raises; each text is written here once.

// TX_002 "A transaction is already active".
AppError transaction_already_active_error();
// TX_002 "Failed to begin transaction: {detail}".
AppError transaction_begin_error(std::string_view detail);
// "No transaction in progress" under the kind of the step that found none (commit TX_003,
// rollback TX_004).
AppError no_transaction_in_progress_error(AppErrorKind kind);
// TX_005 for the first statement of an editor session after its transaction went with the server
// connection that held it: the server rolled it back, and the statement was not run.
AppError transaction_lost_error();

// Prefixes before the server's text when a transaction fails to end (commit TX_003, rollback
// TX_004).
inline constexpr char kCommitFailed[] = "Failed to commit transaction: ";
inline constexpr char kRollbackFailed[] = "Failed to rollback transaction: ";

}  // namespace quillmere
