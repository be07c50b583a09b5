/*
 * Runs a SQL script against one connection as a single transaction. What can refuse the import
 * before a statement runs comes first: the dialect, the skip-errors option, decoding, splitting
 * and the preflight, all of which throw. After that the session service drives a lambda over the
 * statements, and the lambda shares the row and statement counters with the code that builds the
 * result. From then on an AppError becomes an entry or a cancelled mark in the result, not an
 * exception.
 */
#include "services/import/sql_import.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <functional>

#include "domain/database/database_provider.h"
#include "domain/database/provider_handle.h"
#include "domain/database/query_result.h"
#include "providers/database/runtime/pool_provider.h"
#include "providers/database/runtime/provider_lease.h"
#include "services/database/execute/post_cancel_check.h"
#include "services/import/import_service.h"
#include "services/import/import_text.h"
#include "services/sessions/session_service.h"
#include "support/error/app_error_format.h"
#include "support/sql/quoting.h"
#include "support/sql/script_preflight.h"
#include "support/sql/script_splitter.h"
#include "support/text/utf8_validate.h"

namespace quillmere {
namespace {

// One answer of the connection's provider, under its lock.
template <class Read>
auto ask_provider(ImportService& service, const std::string& connection_id, Read&& read) {
  // The lease lasts until the return, and the plain `auto` return type hands the answer back by
  // value, so a reference given by `read` is copied before the lease ends.
  const ProviderHandle handle = pool_get_provider(service.pool(), connection_id);
  ProviderLease provider = lease_provider(handle, core_read_terms(service.pool(), connection_id));
  return read(*provider);
}

bool transactional_ddl(ImportService& service, const std::string& connection_id) {
  try {
    return ask_provider(service, connection_id,
                        [](DatabaseProvider& provider) { return provider.supports_transactional_ddl(); });
  } catch (const std::exception&) {
    // A provider that cannot answer counts as not transactional, which picks the cautious wording
    // in failure_entry instead of the claim that nothing was imported.
    return false;
  }
}

std::string failure_entry(const AppError& error, std::size_t statement, bool rolled_back_cleanly) {
  if (error.detail("import_phase") == "setup") {
    return "Atomic import failed during setup (selecting the target database/schema) - nothing imported: " +
           app_error_fmt(error);
  }
  return "Atomic import failed at statement " + std::to_string(statement) + " - " +
         (rolled_back_cleanly
              ? "nothing imported (rolled back)"
              : "the transaction rolled back, but the engine may have committed earlier DDL / "
                "LOCK TABLES implicitly - review the target") +
         ": " + app_error_fmt(error);
}

}  // namespace

std::string read_sql_script_text(const std::string& file_path, const std::optional<std::string>& encoding) {
  std::string text =
      read_import_text(file_path, CsvPreviewOptions{std::nullopt, std::nullopt, encoding}, true);
  if (const auto invalid = utf8_error(text)) {
    throw AppError(AppErrorKind::IMPORT_002, "SQL file is not valid UTF-8 after decoding: " + *invalid);
  }
  // The check above covers the decoded text with the mark still in it; left in place, those three
  // bytes would become part of the first statement.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  return text;
}

FileImportResult import_sql_script(ImportService& service, const ImportProgressCallback* progress,
                                   const ImportConfig& config) {
  const auto started = std::chrono::steady_clock::now();
  const std::string& connection_id = config.connection_id;
  const SqlDialect dialect =
      ask_provider(service, connection_id, [](DatabaseProvider& p) { return p.sql_dialect(); });
  if (dialect == SqlDialect::None) {
    throw AppError(AppErrorKind::RES_003, "SQL import is not supported for this database type");
  }
  const SqlStyle style = sql_style_of(dialect);
  if (config.options.skip_errors) {
    throw AppError(AppErrorKind::IMPORT_003,
                   "Skip-errors is not supported for SQL Dump import - it runs atomically");
  }
  const std::string text = read_sql_script_text(config.file_path, config.options.encoding);
  const std::vector<std::string> statements = split_sql_script(text, style);
  preflight_sql_statements(statements, style);
  if (statements.empty()) throw AppError(AppErrorKind::IMPORT_003, "No valid SQL statements found in file");

  const bool tracked =
      ask_provider(service, connection_id, [](DatabaseProvider& p) { return p.pinned_import_flag(); });
  // Kept apart from `statements`, so USE counts neither in the progress total nor in a reported
  // statement number.
  std::vector<std::string> setup;
  // Only MySQL and MariaDB switch the session's database with USE; Oracle commits schema changes as
  // they do, but has no USE.
  if (dialect == SqlDialect::MySql && config.database && !config.database->empty()) {
    setup.push_back("USE " + quote_identifier(style, *config.database));
  }

  FileImportResult result;
  std::int64_t rows_imported = 0;
  std::size_t completed = 0;
  // `completed` moves only after a statement succeeded. If the third one fails (index 2), it still
  // stands at 2 from the second, and the error below names statement 2 + 1 = 3.
  const auto run_statement = [&](const std::string& session_id, std::size_t index,
                                 const std::string& statement) {
    // Asked before each statement, so a cancel takes effect between statements even on the
    // untracked path, which has no guard.
    if (service.cancel_requested()) throw AppError::from_kind(AppErrorKind::QUERY_002);
    const SessionStatement session_statement{statement, {}, false, std::nullopt};
    QueryResult answer;
    if (tracked) {
      // Declared outside the try so that the handler can still read its tokens.
      ImportQueryGuard guard(service, connection_id, statement);
      try {
        answer =
            service.sessions().execute_query_transactional(session_id, session_statement, guard.query_id());
      } catch (...) {
        // Only an error that comes after the token fired is turned into a cancel; others go on
        // unchanged to the outer handler.
        if (!guard.cancel_token().fired()) throw;
        spawn_post_cancel_check(service.database_ptr(), connection_id, statement, guard.done_token());
        throw AppError::from_kind(AppErrorKind::QUERY_002);
      }
    } else {
      answer = service.sessions().execute_query_transactional(session_id, session_statement, std::nullopt);
    }
    rows_imported += static_cast<std::int64_t>(answer.total_rows);
    completed = index + 1;
    if (progress) (*progress)(ImportProgress{rows_imported, 0, statements.size(), completed});
  };

  try {
    service.sessions().run_pinned(connection_id, setup, statements, run_statement);
    result.rows_imported = rows_imported;
    if (progress) (*progress)(ImportProgress{rows_imported, 0, statements.size(), statements.size()});
  } catch (const AppError& error) {
    // Rows counted before the failure are not reported as imported, since the run did not reach
    // its end.
    result.rows_imported = 0;
    result.rows_skipped = 1;
    if (error.is(AppErrorKind::QUERY_002)) {
      result.was_cancelled = true;
    } else {
      // The entry's number is 0 for the setup, because the script's own statements count from 1.
      result.errors.push_back(
          {error.detail("import_phase") == "setup" ? 0 : static_cast<std::int64_t>(completed + 1),
           std::nullopt, failure_entry(error, completed + 1, transactional_ddl(service, connection_id))});
    }
  }
  result.duration = import_elapsed_ms(started);
  // A script of pure DDL may count 0 rows and still succeeds because it has no errors; a failed
  // one has 0 rows and one entry, so both halves are false.
  result.success = !result.was_cancelled && (result.rows_imported >= 1 || result.errors.empty());
  spdlog::info("import_sql rows_imported={} rows_failed={} duration_ms={}", result.rows_imported,
               result.rows_skipped, result.duration);
  return result;
}

}  // namespace quillmere
