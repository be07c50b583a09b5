/*
 * Reads table structures and DDL texts through a connection's provider, and applies lists of
 * structure statements to it. The three reads share one path: run_logged_call hands a provider
 * handle to a lambda, which leases the provider, calls it and stores the answer in a captured
 * local. Applying changes takes the locks itself, logs each statement it runs and keeps the cached
 * column metadata in step. Its lock order, operation lock before provider lock, has to stay as it
 * is.
 */
#include "services/database/structure/structure_service.h"

#include <chrono>
#include <mutex>

#include "domain/database/database_provider.h"
#include "domain/database/structure_log_labels.h"
#include "domain/database/typed_param.h"
#include "domain/events/statement_result.h"
#include "providers/database/runtime/column_registry.h"
#include "providers/database/runtime/connection_pool.h"
#include "providers/database/runtime/pool_provider.h"
#include "providers/database/runtime/provider_lease.h"
#include "services/database/database_service.h"
#include "services/database/logged_call.h"
#include "services/database/transaction_cache_check.h"
#include "services/database/transaction_control_refusal.h"
#include "services/history/history_events.h"
#include "support/error/app_error.h"
#include "support/error/app_error_format.h"

namespace quillmere {

namespace {

// Builds text for log labels only; the provider gets the database and the name as separate
// arguments.
std::string backticked(const std::string& database, const std::string& name) {
  return "`" + database + "`.`" + name + "`";
}

// Changes only a to z, so a routine type sent as "function" is logged as FUNCTION.
std::string ascii_upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The outcome when no statement was run: nothing executed and no failed index, since no single
// statement is to blame.
ApplyChangesResult outcome_row(std::size_t total, std::string_view error) {
  return ApplyChangesResult{false, 0, total, std::nullopt, std::string(error)};
}

// The elapsed time is taken here, from `start` to now, so call it right after the statement ends.
// A failed statement passes an error and no row count.
void log_statement(ConnectionPool& pool, const std::string& connection_id, const std::string& sql,
                   const std::string& database, std::chrono::steady_clock::time_point start,
                   std::optional<std::uint64_t> rows_affected, const std::optional<std::string>& error) {
  StatementResult entry = execution_log_entry_new(connection_id, sql, database);
  entry.execution_time_ms =
      static_cast<std::uint64_t>(whole_milliseconds(std::chrono::steady_clock::now() - start).count());
  entry.rows_affected = rows_affected;
  if (error) {
    entry.is_error = true;
    entry.error_message = error;
  }
  emit_execution_log(pool, std::move(entry), std::nullopt);
}

}  // namespace

// The label starts out empty because its text depends on the provider, which is leased only inside
// the lambda.
TableStructure get_table_structure(DatabaseService& service, const std::string& connection_id,
                                   const std::string& database, const std::string& table,
                                   std::optional<CancelToken> abandoned) {
  TableStructure structure;
  run_logged_call(service.pool(), connection_id, LoggedCall{"", database, {}, {}, std::move(abandoned)},
                  [&](const ProviderHandle& handle, LoggedCall& log) {
                    // The token was moved into the log record, so the pointer has to be taken from
                    // there and not from the parameter.
                    const CancelToken* cancelled = log.abandoned ? &*log.abandoned : nullptr;
                    ProviderLease provider =
                        lease_provider(handle, core_read_terms(service.pool(), connection_id, cancelled));
                    // Set before the read, so the label is already in place if the read throws.
                    log.label = provider->structure_log_labels(database, table).structure;
                    structure = provider->get_table_structure(database, table);
                  });
  return structure;
}

// The label can be fixed up front, as it needs nothing from the provider; the statement it shows
// is not what is passed to the provider.
std::string get_table_ddl(DatabaseService& service, const std::string& connection_id,
                          const std::string& database, const std::string& table) {
  std::string ddl;
  run_logged_call(service.pool(), connection_id,
                  LoggedCall{"SHOW CREATE TABLE " + backticked(database, table), database, {}, {}},
                  [&](const ProviderHandle& handle, LoggedCall&) {
                    ddl = lease_provider(handle, core_read_terms(service.pool(), connection_id))
                              ->get_table_ddl(database, table);
                  });
  return ddl;
}

// Only the label uses the upper-case type; the signature is handed on to the provider and does not
// appear in the label.
std::string get_routine_ddl(DatabaseService& service, const std::string& connection_id,
                            const std::string& database, const std::string& name,
                            const std::string& routine_type, const std::optional<std::string>& signature) {
  std::string ddl;
  run_logged_call(
      service.pool(), connection_id,
      LoggedCall{
          "-- Get DDL for " + ascii_upper(routine_type) + " " + backticked(database, name), database, {}, {}},
      [&](const ProviderHandle& handle, LoggedCall&) {
        ddl = lease_provider(handle, core_read_terms(service.pool(), connection_id))
                  ->get_routine_ddl(database, name, routine_type, signature);
      });
  return ddl;
}

// An AppError from a statement comes back in the result, whereas one from leasing, from the
// transaction control check, or from beginning or committing the transaction is thrown.
ApplyChangesResult apply_structure_changes(DatabaseService& service, const std::string& connection_id,
                                           const std::string& database,
                                           const std::vector<std::string>& statements) {
  const std::size_t total = statements.size();
  if (statements.empty()) return outcome_row(0, kNoRunnableStatements);
  ConnectionPool& pool = service.pool();
  ColumnRegistry& registry = service.registry();
  const ProviderHandle handle = pool_get_provider(pool, connection_id);
  // This lease is a temporary that ends with the line, so the provider is not held while waiting
  // for the operation lock below.
  const bool transactional = lease_provider(handle, {CallClass::CoreRead})->supports_transactional_ddl();

  // The operation lock before the provider lock, as session transactions take them.
  const std::shared_ptr<std::mutex> operation_mutex = pool.operation_lock(connection_id);
  std::lock_guard operation_lock(*operation_mutex);
  // Kept to the end of the function, so the begin, every statement and the commit or rollback run
  // on the same provider.
  ProviderLease provider = lease_provider(
      handle, LeaseTerms{CallClass::UserWrite, nullptr, std::nullopt, false, StatementKind::Ddl});
  // Needs the provider's dialect, hence after the lease, but covers the whole list before a
  // transaction begins or a statement runs.
  refuse_transaction_control(statements, provider->sql_dialect(), "structure change");
  // Asked while the lease and the operation lock are held, before this function begins a
  // transaction of its own.
  if (provider->is_in_transaction()) return outcome_row(total, kTransactionAlreadyOpen);

  if (transactional) {
    run_with_tx_cache_check(*provider, registry, connection_id, [&] { provider->begin_transaction(); });
  }
  ApplyChangesResult result{true, 0, total, std::nullopt, std::nullopt};
  bool touched_schema = false;
  for (std::size_t index = 0; index < total; ++index) {
    const std::string& sql = statements[index];
    // Skipped entries still count in `total` and in the index: if the list is a comment followed
    // by a failing ALTER, the result has executed 0, total 2 and failed index 1.
    if (!is_runnable_statement(sql)) continue;
    // Set before the statement runs, so that one that fails also causes the cached column metadata
    // to be dropped.
    touched_schema = true;
    const auto start = std::chrono::steady_clock::now();
    try {
      std::uint64_t affected = 0;
      run_with_tx_cache_check(*provider, registry, connection_id,
                              [&] { affected = provider->execute_write(sql, {}); });
      ++result.statements_executed;
      log_statement(pool, connection_id, sql, database, start, affected, std::nullopt);
    } catch (const AppError& error) {
      // Formatted once, so the log entry and the result carry the same text.
      const std::string text = app_error_fmt(error);
      log_statement(pool, connection_id, sql, database, start, std::nullopt, text);
      // Undoes the earlier statements of the list too; without transactional DDL they stay
      // applied.
      if (transactional) {
        try {
          end_transaction_with_cache_check(*provider, registry, connection_id, /*rollback=*/true);
        } catch (const AppError&) {
          // The statement's failure is what the user needs to see.
        }
      }
      // statements_executed keeps the count reached before the failure, even after a rollback: if
      // the third of three runnable statements fails, it is 2 and the failed index is 2.
      result = ApplyChangesResult{false, result.statements_executed, total, index, text};
      break;
    }
  }

  // The list held only blanks and comments. The transaction begun above is still open and has to
  // be closed before returning, or it would stay behind on the connection.
  if (result.success && !touched_schema) {
    if (transactional) {
      try {
        end_transaction_with_cache_check(*provider, registry, connection_id, /*rollback=*/true);
      } catch (const AppError&) {
        // Nothing ran inside it.
      }
    }
    return outcome_row(total, kNoRunnableStatements);
  }
  if (result.success && transactional) {
    try {
      end_transaction_with_cache_check(*provider, registry, connection_id, /*rollback=*/false);
    } catch (...) {
      // A failed commit leaves this function by exception and never reaches the call below, so the
      // metadata is dropped here first.
      column_registry_forget_connection(registry, connection_id);
      throw;
    }
  }
  // Reached after a success and after a failed statement alike; names cached before the list ran
  // may no longer match the tables.
  if (touched_schema) column_registry_forget_connection(registry, connection_id);
  return result;
}

}  // namespace quillmere
