/*
 * Runs a SQL text on one SQLite connection, compiling, binding and stepping its statements one at
 * a time. The tail pointer from each compile moves the unread rest of the text forward, while a
 * running index into the parameters carries over from statement to statement. A given cancel gate
 * is asked before each statement steps and once more at the end. A failure throws midway, and
 * nothing here rolls back the statements already run.
 */
#include <fmt/format.h>
#include <sqlite3.h>

#include <string>

#include "providers/database/sqlite/sqlite_binder_internal.h"
#include "providers/database/sqlite/sqlite_cancel_gate.h"
#include "providers/database/sqlite/sqlite_error_internal.h"
#include "providers/database/sqlite/sqlite_runner_internal.h"
#include "providers/database/sqlite/sqlite_statement_cache_internal.h"
#include "support/sql/script_lex.h"
#include "support/sqlite/sqlite_handles.h"

namespace quillmere::sqlite {
namespace {

AppError parameter_count_error(std::size_t expected, std::size_t given) {
  return AppError(AppErrorKind::VALID_002,
                  fmt::format("The statement expects {} parameters but {} were given", expected, given));
}

}  // namespace

// The same test decides which statement is the last one: in "SELECT 1; -- done" it is the SELECT.
bool is_blank_sql(std::string_view sql) {
  static const ScriptLexOptions options = script_lex_options(SqlStyle::Sqlite);
  std::size_t pos = 0;
  while (true) {
    pos = skip_whitespace_and_comments(sql, pos, options);
    if (pos >= sql.size()) return true;
    if (sql[pos] != ';') return false;
    ++pos;
  }
}

RunOutcome run_statements(const RunContext& context, std::string_view sql, const ParamList& params,
                          RowSink* sink) {
  RunOutcome outcome;
  std::size_t next_param = 0;
  std::string_view rest = sql;
  while (!is_blank_sql(rest)) {
    if (context.gate != nullptr && context.gate->stop_requested()) {
      throw AppError::from_kind(AppErrorKind::QUERY_002);
    }
    const bool first = rest.data() == sql.data();
    SqliteStmtPtr stmt;
    const char* tail = sql.data() + sql.size();
    // The cache is asked with the whole text, so only the first piece can use it. On a hit the
    // tail stays at the end of the text, which leaves nothing more to run.
    if (first && context.statements != nullptr) stmt = context.statements->take(sql);
    if (!stmt) {
      sqlite3_stmt* raw = nullptr;
      const int prepared =
          sqlite3_prepare_v2(context.db, rest.data(), static_cast<int>(rest.size()), &raw, &tail);
      stmt.reset(raw);
      check_sqlite(context.db, prepared, context.error_kind);
    }
    const auto consumed = static_cast<std::size_t>(tail - rest.data());
    rest.remove_prefix(consumed);
    if (!stmt) {
      if (consumed == 0) break;
      continue;  // a comment-only piece compiles to nothing
    }

    const bool is_last = is_blank_sql(rest);
    const auto wanted = static_cast<std::size_t>(sqlite3_bind_parameter_count(stmt.get()));
    const std::size_t remaining = params.size() - next_param;
    // With 3 parameters and statements that want 2 and 1, the first may leave one over, but the
    // second, being last, must take exactly that one.
    if (wanted > remaining || (is_last && wanted != remaining)) {
      throw parameter_count_error(next_param + wanted, params.size());
    }
    for (std::size_t i = 0; i < wanted; ++i) {
      check_sqlite(context.db, bind_typed_param(stmt.get(), static_cast<int>(i + 1), params[next_param + i]),
                   AppErrorKind::VALID_002);
    }
    next_param += wanted;

    if (context.gate != nullptr) {
      const bool in_transaction = sqlite3_get_autocommit(context.db) == 0;
      const bool changes_data = sqlite3_stmt_readonly(stmt.get()) == 0;
      if (!context.gate->note_statement(changes_data, in_transaction && changes_data))
        throw AppError::from_kind(AppErrorKind::QUERY_002);
    }
    const sqlite3_int64 changes_before = sqlite3_total_changes64(context.db);
    const bool deliver = is_last && sink != nullptr;
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      if (deliver) sink->on_row(stmt.get());
    }
    if (rc != SQLITE_DONE) throw_sqlite_error(context.db, rc, context.error_kind);
    // A statement that changes nothing leaves the previous count in sqlite3_changes64, so the
    // totals are compared first. An INSERT of 3 rows followed by a SELECT gives 3, not 6.
    if (sqlite3_total_changes64(context.db) != changes_before) {
      outcome.changed_rows += static_cast<std::uint64_t>(sqlite3_changes64(context.db));
    }
    if (is_last) {
      outcome.last_has_columns = sqlite3_column_count(stmt.get()) > 0;
      if (sink != nullptr) sink->on_done(stmt.get());
      // Kept only when the text was this single statement, and after on_done, because the move
      // gives the handle away.
      if (first && context.statements != nullptr) context.statements->keep(sql, std::move(stmt));
    }
  }
  // A blank text never enters the loop, so parameters given with it are refused here.
  if (next_param != params.size()) throw parameter_count_error(next_param, params.size());
  // A cancel that came after the last statement finished still answered requested: it ends the
  // call, so cancel and statement agree; one that comes later answers too_late.
  if (context.gate != nullptr && context.gate->finish_call())
    throw AppError::from_kind(AppErrorKind::QUERY_002);
  return outcome;
}

}  // namespace quillmere::sqlite
