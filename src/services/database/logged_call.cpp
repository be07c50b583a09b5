/*
 * Runs one metadata call, times it and sends its log entry before a failure goes on to the caller.
 * The call works on this function's own copy of the log, so a label or row count it fills in is
 * read back afterwards.
 */
#include "services/database/logged_call.h"

#include <chrono>

#include "domain/events/statement_result.h"
#include "providers/database/runtime/pool_provider.h"
#include "services/database/connection_loss.h"
#include "services/database/database_service.h"
#include "services/history/history_events.h"
#include "support/error/app_error.h"
#include "support/error/app_error_format.h"

namespace quillmere {

void run_logged_call(ConnectionPool& pool, const std::string& connection_id, LoggedCall log,
                     const std::function<void(const ProviderHandle&, LoggedCall&)>& call,
                     bool probe_failure) {
  const auto start = std::chrono::steady_clock::now();
  const ProviderHandle handle = pool_get_provider(pool, connection_id);
  std::optional<AppError> failure;
  try {
    call(handle, log);
  } catch (const AppError& error) {
    // Held back so that the entry goes out first. An exception of another type leaves at once,
    // without an entry.
    failure = error;
  }
  const auto elapsed = whole_milliseconds(std::chrono::steady_clock::now() - start);
  // A fired token outranks both success and failure: the caller gets QUERY_002 either way.
  if (log.abandoned && log.abandoned->fired()) throw AppError::from_kind(AppErrorKind::QUERY_002);

  StatementResult entry = execution_log_entry_new(connection_id, log.label, log.database);
  entry.execution_time_ms = static_cast<std::uint64_t>(elapsed.count());
  if (failure) {
    entry.is_error = true;
    entry.error_message = app_error_fmt(*failure);
  } else {
    // A count set by a call that then failed is dropped.
    entry.row_count = log.row_count;
  }
  emit_execution_log(pool, std::move(entry), log.tab_id);

  if (!failure) return;
  if (probe_failure) throw probe_on_connection_error(pool, connection_id, std::move(*failure));
  throw *failure;
}

}  // namespace quillmere
