// The statement kinds as the worker thread runs them, with the registry bookkeeping that lets a
// statement be broken from other threads and the drain that proves no break is left pending.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "providers/database/oracle/oracle_error_mapping.h"
#include "providers/database/oracle/oracle_session_texts.h"
#include "providers/database/oracle/oracle_values.h"
#include "providers/database/oracle/oracle_worker_internal.h"
#include "providers/database/runtime/result_text.h"
#include "providers/database/runtime/row_batcher.h"
#include "support/error/connection_errors.h"
#include "support/error/oracle_errors.h"
#include "support/error/query_errors.h"

namespace quillmere {
namespace {

using Outcome = OracleCancelOutcomeCode;
constexpr char kEngine[] = "Oracle";

// Looks for the code anywhere in the driver's message, so text around it does not matter.
bool is_call_timeout(std::string_view text) {
  return text.find(kOracleCallTimeoutCode) != std::string_view::npos;
}

// The next rows, each value within the value cap (the client refuses a larger LOB before reading
// it; other values it hands over whole, and they are refused here before they are kept).
std::vector<OracleRow> fetch_capped(const OracleWorkerState& state, OracleStatement& statement) {
  std::vector<OracleRow> rows;
  try {
    rows = statement.fetch_rows(kOracleFetchArraySize);
  } catch (const OracleValueCapError& error) {
    // The cap named here is the one the driver error carries, while the check below names the
    // worker's own.
    throw reply_value_cap_error(kEngine, error.cap());
  }
  for (const OracleRow& row : rows) {
    for (const OracleValue& value : row) {
      // A value that is neither text nor bytes keeps size 0 and so passes any cap. The comparison
      // is strict: with a cap of 10, a value of 10 bytes is kept and one of 11 is refused.
      std::size_t size = 0;
      if (const auto* text = std::get_if<std::string>(&value.data())) {
        size = text->size();
      } else if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&value.data())) {
        size = bytes->size();
      }
      if (size > state.max_value_bytes) throw reply_value_cap_error(kEngine, state.max_value_bytes);
    }
  }
  return rows;
}

// Callers run this after each fetched batch, so what is held can pass the cap by up to one batch
// before the error ends the statement.
void check_result_cap(const OracleWorkerState& state, std::size_t held_bytes) {
  if (held_bytes > state.max_result_bytes) throw reply_result_cap_error(kEngine, state.max_result_bytes);
}

// Decides whether a statement runs under the reply deadline: every origin except User does.
bool core_origin(OracleStatementOrigin origin) { return origin != OracleStatementOrigin::User; }

// Prepares, binds and executes in that order. Bind positions count from 1, so binds[0] goes to
// position 1. A driver error passes to the caller, which then holds no statement.
std::unique_ptr<OracleStatement> run_statement(OracleSession& session, const std::string& sql,
                                               const OracleBindList& binds) {
  auto statement = session.prepare(sql);
  for (std::size_t i = 0; i < binds.size(); ++i) statement->bind(static_cast<std::uint32_t>(i + 1), binds[i]);
  statement->execute();
  return statement;
}

// A page of rows as the thread answers it: row keys from `first_position`.
QueryResult build_page(const std::vector<ResultColumn>& columns, ResultRows rows,
                       std::uint64_t first_position) {
  QueryResult page;
  page.columns = columns;
  // The keys are computed while `rows` is still filled; the move into the page has to stay last.
  // Both totals count this page's rows alone.
  page.row_keys = compute_row_keys(rows, first_position, page.columns);
  page.total_rows = page.page_size = rows.size();
  page.rows = std::move(rows);
  return page;
}

// The outcome of a statement that failed with `error`.
Outcome failure_outcome(const AppError& error) {
  return error.is(AppErrorKind::QUERY_002) ? Outcome::Cancelled : Outcome::Failed;
}

// The error the requester gets: an interruption by a break this statement never had is a break
// left over from an earlier statement.
AppError with_leftover_rule(AppError error, bool break_sent) {
  if (error.is(AppErrorKind::QUERY_002) && !break_sent) return oracle_leftover_break_error();
  return error;
}

// Proves no break is left pending (within the reply deadline), or marks the state unknown. A
// closing worker runs nothing more on its session.
void drain(OracleWorkerState& state, bool break_sent, Outcome outcome) {
  // Returning here leaves `unknown_state` as it was. Otherwise the probes run under the reply
  // deadline even after a user's statement that had no timeout, so that a stuck session cannot
  // hold the thread without a bound.
  if (state.control.closing()) return;
  bound_oracle_calls(state, true);
  if (!drain_pending_break(*state.session, break_sent, outcome)) state.unknown_state.store(true);
}

// Ends a statement: clears it in the registry, publishes the outcome, answers, then drains a
// pending break (the unknown state when that fails).
template <typename T, typename Reply>
void finish_statement(OracleWorkerState& state, const std::optional<QueryId>& query_id, Outcome outcome,
                      std::variant<T, AppError> result, Reply& reply) {
  // Ending the statement comes first because it yields whether a break was sent, which both the
  // error choice and the drain need. The outcome is reported before the reply is set, so a
  // requester that wakes on the reply finds it already there.
  const bool break_sent = state.registry.end_statement();
  if (query_id) state.registry.report_outcome(*query_id, outcome);
  if (auto* error = std::get_if<AppError>(&result)) {
    // Only the answered error is rewritten by the leftover rule; the outcome reported above stays
    // as the caller chose it.
    reply.set_exception(std::make_exception_ptr(with_leftover_rule(std::move(*error), break_sent)));
  } else {
    reply.set_value(std::move(std::get<T>(result)));
  }
  // The drain follows the answer, so the requester does not wait for the probes, but the worker
  // finishes them before it takes up more work.
  drain(state, break_sent, outcome);
}

// A statement refused because its query was cancelled before it began.
template <typename Reply>
void refuse_cancelled(OracleWorkerState& state, const QueryId& query_id, Reply& reply) {
  // The refused statement still has to be ended in the registry. NotStarted is not Cancelled, so a
  // break sent in the meantime is probed for by the drain.
  const bool break_sent = state.registry.end_statement();
  state.registry.report_outcome(query_id, Outcome::NotStarted);
  reply.set_exception(std::make_exception_ptr(query_cancelled_error()));
  drain(state, break_sent, Outcome::NotStarted);
}

std::optional<QueryId> query_id_of(const std::optional<OracleQueryRegistration>& registration) {
  return registration ? std::optional<QueryId>(registration->query_id()) : std::nullopt;
}

}  // namespace

// A timeout of zero means no bound. The remembered value changes only after the driver accepted
// the new one, so after a failure the next call with the same wish tries again; the failure itself
// is logged and the statement goes on.
void bound_oracle_calls(OracleWorkerState& state, bool core) {
  const std::chrono::milliseconds wanted = core ? state.reply_deadline : std::chrono::milliseconds(0);
  if (wanted == state.call_timeout) return;
  try {
    state.session->set_call_timeout(wanted);
    state.call_timeout = wanted;
  } catch (const OracleDriverError& error) {
    spdlog::warn("oracle: setting the call timeout failed: {}", error.what());
  }
}

AppError oracle_call_error(OracleWorkerState& state, std::string_view text, std::string_view prefix) {
  // The timeout code counts as the reply deadline only while a timeout is set. With `call_timeout`
  // at 0, as for a user's statement, the same text goes to the general mapping and `timed_out`
  // stays untouched.
  if (state.call_timeout.count() > 0 && is_call_timeout(text)) {
    state.timed_out = true;
    return server_reply_deadline_error(state.call_timeout.count());
  }
  return map_statement_error(text, prefix);
}

std::optional<std::string> probe_oracle_session(OracleSession& session) {
  try {
    auto statement = session.prepare(kOracleProbeSql);
    statement->execute();
    // The row itself is dropped; what counts is that preparing, executing and fetching all pass
    // without a driver error.
    statement->fetch_rows(1);
    return std::nullopt;
  } catch (const OracleDriverError& error) {
    return std::string(error.what());
  }
}

bool drain_pending_break(OracleSession& session, bool break_sent, OracleCancelOutcomeCode outcome) {
  // With no break sent there is nothing to drain, and a Cancelled outcome means the statement
  // itself took the break.
  if (!break_sent || outcome == Outcome::Cancelled) return true;
  const auto first = probe_oracle_session(session);
  if (!first) return true;
  // ORA-01013 is Oracle's report of a cancelled operation, so the first probe has absorbed the
  // late break and a second one must succeed. Example: probes answering ORA-01013 and then none
  // give true; any other first error gives false at once.
  if (first->find("ORA-01013") == std::string::npos) return false;
  return !probe_oracle_session(session).has_value();
}

void serve_oracle_query(OracleWorkerState& state, OracleQueryRequest& request) {
  const auto query_id = query_id_of(request.registration);
  // A refusal dereferences `query_id`, so this relies on begin_statement returning false only when
  // an id was passed.
  if (!state.registry.begin_statement(state.registry.take_statement_id(), state.session, query_id)) {
    return refuse_cancelled(state, *query_id, request.reply);
  }
  bound_oracle_calls(state, core_origin(request.origin));
  // A placeholder: the catch blocks and the successful fetch below each replace it.
  std::variant<QueryResult, AppError> result = AppError::from_kind(AppErrorKind::QUERY_001);
  Outcome outcome = Outcome::Failed;
  std::unique_ptr<OracleStatement> statement;
  OracleResultColumns columns;
  try {
    statement = run_statement(*state.session, request.sql, request.binds);
    columns = convert_oracle_columns(statement->query_info());
  } catch (const OracleDriverError& error) {
    result = oracle_call_error(state, error.what(), "Query execution failed");
    outcome = failure_outcome(std::get<AppError>(result));
    // Converting the columns can fail after the statement ran; the reset makes the fetch below be
    // skipped in that case too.
    statement.reset();
  }
  if (statement) {
    try {
      ResultRows rows;
      while (true) {
        const auto fetched = fetch_capped(state, *statement);
        if (fetched.empty()) break;
        for (const auto& row : fetched) append_oracle_row(columns.types, row, rows);
        check_result_cap(state, rows.held_bytes());
      }
      // The whole result is one page, so its row keys start at position 0.
      result = build_page(columns.columns, std::move(rows), 0);
      outcome = Outcome::Completed;
    } catch (const OracleDriverError& error) {
      // A call timeout goes through oracle_call_error, which also marks the session for a probe;
      // other driver errors get the row fetch error.
      result = is_call_timeout(error.what()) ? oracle_call_error(state, error.what(), "Row fetch failed")
                                             : oracle_row_fetch_error(error.what());
      outcome = Outcome::Failed;
    } catch (const AppError& error) {
      // The cap errors of fetch_capped and check_result_cap arrive here and are answered
      // unchanged.
      result = error;
      outcome = Outcome::Failed;
    }
  }
  // The statement is released before finish_statement, whose drain may run probes on the same
  // session.
  statement.reset();
  finish_statement(state, query_id, outcome, std::move(result), request.reply);
}

// Serves text rows without a query id, so no outcome is reported, and always under the reply
// deadline whatever the request.
void serve_oracle_text_query(OracleWorkerState& state, OracleTextQueryRequest& request) {
  state.registry.begin_statement(state.registry.take_statement_id(), state.session, std::nullopt);
  bound_oracle_calls(state, true);
  std::variant<std::vector<OracleTextRow>, AppError> result = std::vector<OracleTextRow>{};
  std::unique_ptr<OracleStatement> statement;
  try {
    statement = run_statement(*state.session, request.sql, request.binds);
  } catch (const OracleDriverError& error) {
    result = oracle_call_error(state, error.what(), "Query execution failed");
  }
  if (statement) {
    try {
      std::vector<OracleTextRow> rows;
      std::size_t held = 0;
      while (true) {
        const auto fetched = fetch_capped(state, *statement);
        if (fetched.empty()) break;
        for (const auto& row : fetched) {
          OracleTextRow cells;
          cells.reserve(row.size());
          for (const auto& value : row) {
            if (value.is_null()) {
              cells.push_back({});
              continue;
            }
            try {
              // A cell that cannot be read as text does not fail the query: it carries the
              // driver's message with the flag set to true, and the row goes on.
              cells.push_back({value.read_text(), false});
            } catch (const OracleDriverError& error) {
              cells.push_back({std::string(error.what()), true});
            }
            // Messages of unreadable cells count towards the result cap as well; null cells add
            // nothing.
            held += cells.back().text ? cells.back().text->size() : 0;
          }
          rows.push_back(std::move(cells));
        }
        check_result_cap(state, held);
      }
      result = std::move(rows);
    } catch (const OracleDriverError& error) {
      result = oracle_call_error(state, error.what(), "Row fetch failed");
    } catch (const AppError& error) {
      result = error;
    }
  }
  statement.reset();
  // Unlike the other kinds, the answer follows the drain.
  const bool break_sent = state.registry.end_statement();
  // Completed is passed whatever the result was, so a break that was sent is always probed for.
  drain(state, break_sent, Outcome::Completed);
  if (auto* error = std::get_if<AppError>(&result)) {
    request.reply.set_exception(std::make_exception_ptr(std::move(*error)));
  } else {
    request.reply.set_value(std::move(std::get<std::vector<OracleTextRow>>(result)));
  }
}

void serve_oracle_execute(OracleWorkerState& state, OracleExecuteRequest& request) {
  const auto query_id = query_id_of(request.registration);
  if (!state.registry.begin_statement(state.registry.take_statement_id(), state.session, query_id)) {
    return refuse_cancelled(state, *query_id, request.reply);
  }
  bound_oracle_calls(state, core_origin(request.origin));
  std::variant<std::uint64_t, AppError> result = std::uint64_t{0};
  Outcome outcome = Outcome::Completed;
  std::unique_ptr<OracleStatement> statement;
  try {
    statement = run_statement(*state.session, request.sql, request.binds);
  } catch (const OracleDriverError& error) {
    result = oracle_call_error(state, error.what(), "Statement execution failed");
    // `statement` stays null here, so the row count, the commit and the rollback below are all
    // skipped.
    outcome = failure_outcome(std::get<AppError>(result));
  }
  bool count_failed = false;
  if (statement) {
    try {
      result = statement->row_count();
    } catch (const OracleDriverError& error) {
      result = map_oracle_error(error.what(), AppErrorKind::QUERY_004, "Failed to read affected row count");
      // The statement has already run, which is why this is not reported as Failed.
      outcome = Outcome::ExecutedWithError;
      count_failed = true;
    }
    statement.reset();
    // Inside a transaction neither commit nor rollback happens here; the changes stay with that
    // transaction.
    if (!state.in_transaction) {
      try {
        if (count_failed) {
          // The statement is reported failed, so its changes must not reach the next commit.
          state.session->rollback();
        } else {
          state.session->commit();
        }
      } catch (const OracleDriverError& error) {
        // After a failed commit or rollback the session's state is no longer known. An earlier row
        // count error is kept as the answer instead of being replaced.
        state.unknown_state.store(true);
        if (!count_failed) {
          result = map_oracle_error(error.what(), AppErrorKind::QUERY_004, "Auto-commit failed");
          outcome = Outcome::ExecutedWithError;
        }
      }
    }
  }
  finish_statement(state, query_id, outcome, std::move(result), request.reply);
}

void serve_oracle_stream(OracleWorkerState& state, OracleStreamQueryRequest& request) {
  const auto query_id = query_id_of(request.registration);
  if (!state.registry.begin_statement(request.statement_id, state.session, query_id)) {
    return refuse_cancelled(state, *query_id, request.reply);
  }
  bound_oracle_calls(state, core_origin(request.origin));
  OracleChannel<QueryResult>& channel = request.chunks.channel();
  std::variant<std::uint64_t, AppError> result = std::uint64_t{0};
  // Stands when the channel was closed before the start: nothing runs and the reply is 0 rows.
  Outcome outcome = Outcome::Stopped;
  const auto failed = [&](AppError error) {
    // An error that arrives once the channel is closed counts as Stopped, though the error is
    // still what the reply carries.
    outcome = channel.closed() ? Outcome::Stopped : failure_outcome(error);
    result = std::move(error);
  };
  std::uint64_t sent = 0;
  if (!channel.closed()) {
    std::unique_ptr<OracleStatement> statement;
    OracleResultColumns columns;
    try {
      statement = run_statement(*state.session, request.sql, request.binds);
      columns = convert_oracle_columns(statement->query_info());
    } catch (const OracleDriverError& error) {
      failed(oracle_call_error(state, error.what(), "Query execution failed"));
      statement.reset();
    }
    if (statement) {
      RowBatcher batcher = row_batcher_new(request.chunk_size, columns.columns.size());
      std::vector<OracleRow> fetched;
      std::size_t next = 0;
      const auto send_chunk = [&](ResultRows rows) {
        const std::uint64_t count = rows.size();
        // `sent` is also the next chunk's first row position: after a chunk of 100 rows the next
        // one is keyed from 100. A refused chunk leaves it unchanged, so the reply counts
        // delivered rows only.
        if (!channel.send(build_page(columns.columns, std::move(rows), sent))) return false;
        sent += count;
        return true;
      };
      while (true) {
        // Checked before each row, so a closed channel stops the stream even in the middle of a
        // fetched batch.
        if (channel.closed()) {
          outcome = Outcome::Stopped;
          result = sent;
          break;
        }
        // Both are 0 at the start, so the first pass fetches; later a new batch is read only when
        // the current one is used up.
        if (next == fetched.size()) {
          try {
            fetched = fetch_capped(state, *statement);
            next = 0;
          } catch (const OracleDriverError& error) {
            failed(oracle_call_error(state, error.what(), "Row fetch failed"));
            break;
          } catch (const AppError& error) {
            failed(error);
            break;
          }
          if (fetched.empty()) {
            // The rows since the last chunk; a result without rows still delivers one chunk.
            const bool delivered = (batcher.rows.empty() && batcher.chunks_handed_over > 0) ||
                                   send_chunk(std::move(batcher.rows));
            outcome = delivered ? Outcome::Completed : Outcome::Stopped;
            result = sent;
            break;
          }
        }
        append_oracle_row(columns.types, fetched[next++], batcher.rows);
        if (auto chunk = row_batcher_push(batcher); chunk && !send_chunk(std::move(*chunk))) {
          outcome = Outcome::Stopped;
          result = sent;
          break;
        }
      }
    }
  }
  // Every path after a successful begin_statement ends here, with the count of delivered rows or
  // the error.
  finish_statement(state, query_id, outcome, std::move(result), request.reply);
}

}  // namespace quillmere
