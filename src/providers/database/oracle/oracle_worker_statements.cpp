// The statement kinds as the worker thread runs them, with the registry bookkeeping that lets a
// statement be broken from other threads and the drain that proves no break is left pending.
#include <fmt/format.h>

#include "providers/database/oracle/oracle_error_mapping.h"
#include "providers/database/oracle/oracle_values.h"
#include "providers/database/oracle/oracle_worker_internal.h"
#include "providers/database/runtime/result_text.h"
#include "providers/database/runtime/row_batcher.h"
#include "support/error/oracle_errors.h"
#include "support/error/query_errors.h"

namespace quillmere {
namespace {

using Outcome = OracleCancelOutcomeCode;
constexpr char kProbeSql[] = "SELECT 1 FROM DUAL";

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

// Ends a statement: clears it in the registry, publishes the outcome, answers, then drains a
// pending break (the unknown state when that fails).
template <typename T, typename Reply>
void finish_statement(OracleWorkerState& state, const std::optional<QueryId>& query_id, Outcome outcome,
                      std::variant<T, AppError> result, Reply& reply) {
  const bool break_sent = state.registry.end_statement();
  if (query_id) state.registry.report_outcome(*query_id, outcome);
  if (auto* error = std::get_if<AppError>(&result)) {
    reply.set_exception(std::make_exception_ptr(with_leftover_rule(std::move(*error), break_sent)));
  } else {
    reply.set_value(std::move(std::get<T>(result)));
  }
  if (!drain_pending_break(*state.session, break_sent, outcome)) state.unknown_state.store(true);
}

// A statement refused because its query was cancelled before it began.
template <typename Reply>
void refuse_cancelled(OracleWorkerState& state, const QueryId& query_id, Reply& reply) {
  const bool break_sent = state.registry.end_statement();
  state.registry.report_outcome(query_id, Outcome::NotStarted);
  reply.set_exception(std::make_exception_ptr(query_cancelled_error()));
  if (!drain_pending_break(*state.session, break_sent, Outcome::NotStarted)) state.unknown_state.store(true);
}

std::optional<QueryId> query_id_of(const std::optional<OracleQueryRegistration>& registration) {
  return registration ? std::optional<QueryId>(registration->query_id()) : std::nullopt;
}

}  // namespace

std::optional<std::string> probe_oracle_session(OracleSession& session) {
  try {
    auto statement = session.prepare(kProbeSql);
    statement->execute();
    statement->fetch_rows(1);
    return std::nullopt;
  } catch (const OracleDriverError& error) {
    return std::string(error.what());
  }
}

bool drain_pending_break(OracleSession& session, bool break_sent, OracleCancelOutcomeCode outcome) {
  if (!break_sent || outcome == Outcome::Cancelled) return true;
  const auto first = probe_oracle_session(session);
  if (!first) return true;
  if (first->find("ORA-01013") == std::string::npos) return false;
  return !probe_oracle_session(session).has_value();
}

void serve_oracle_query(OracleWorkerState& state, OracleQueryRequest& request) {
  const auto query_id = query_id_of(request.registration);
  if (!state.registry.begin_statement(state.registry.take_statement_id(), state.session, query_id)) {
    return refuse_cancelled(state, *query_id, request.reply);
  }
  std::variant<QueryResult, AppError> result = AppError::from_kind(AppErrorKind::QUERY_001);
  Outcome outcome = Outcome::Failed;
  std::unique_ptr<OracleStatement> statement;
  OracleResultColumns columns;
  try {
    statement = run_statement(*state.session, request.sql, request.binds);
    columns = convert_oracle_columns(statement->query_info());
  } catch (const OracleDriverError& error) {
    result = map_statement_error(error.what(), "Query execution failed");
    outcome = failure_outcome(std::get<AppError>(result));
    statement.reset();
  }
  if (statement) {
    try {
      ResultRows rows;
      while (true) {
        const auto fetched = statement->fetch_rows(kOracleFetchArraySize);
        if (fetched.empty()) break;
        for (const auto& row : fetched) append_oracle_row(columns.types, row, rows);
      }
      result = build_page(columns.columns, std::move(rows), 0);
      outcome = Outcome::Completed;
    } catch (const OracleDriverError& error) {
      result = oracle_row_fetch_error(error.what());
      outcome = Outcome::Failed;
    }
  }
  statement.reset();
  finish_statement(state, query_id, outcome, std::move(result), request.reply);
}

void serve_oracle_text_query(OracleWorkerState& state, OracleTextQueryRequest& request) {
  state.registry.begin_statement(state.registry.take_statement_id(), state.session, std::nullopt);
  std::variant<std::vector<OracleTextRow>, AppError> result = std::vector<OracleTextRow>{};
  std::unique_ptr<OracleStatement> statement;
  try {
    statement = run_statement(*state.session, request.sql, request.binds);
  } catch (const OracleDriverError& error) {
    result = map_statement_error(error.what(), "Query execution failed");
  }
  if (statement) {
    try {
      std::vector<OracleTextRow> rows;
      while (true) {
        const auto fetched = statement->fetch_rows(kOracleFetchArraySize);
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
              cells.push_back({value.read_text(), false});
            } catch (const OracleDriverError& error) {
              cells.push_back({std::string(error.what()), true});
            }
          }
          rows.push_back(std::move(cells));
        }
      }
      result = std::move(rows);
    } catch (const OracleDriverError& error) {
      result = map_statement_error(error.what(), "Row fetch failed");
    }
  }
  statement.reset();
  // Unlike the other kinds, the answer follows the drain.
  const bool break_sent = state.registry.end_statement();
  if (!drain_pending_break(*state.session, break_sent, Outcome::Completed)) state.unknown_state.store(true);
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
  std::variant<std::uint64_t, AppError> result = std::uint64_t{0};
  Outcome outcome = Outcome::Completed;
  std::unique_ptr<OracleStatement> statement;
  try {
    statement = run_statement(*state.session, request.sql, request.binds);
  } catch (const OracleDriverError& error) {
    result = map_statement_error(error.what(), "Statement execution failed");
    outcome = failure_outcome(std::get<AppError>(result));
  }
  bool count_failed = false;
  if (statement) {
    try {
      result = statement->row_count();
    } catch (const OracleDriverError& error) {
      result = map_oracle_error(error.what(), AppErrorKind::QUERY_004, "Failed to read affected row count");
      outcome = Outcome::ExecutedWithError;
      count_failed = true;
    }
    statement.reset();
    if (!state.in_transaction) {
      try {
        if (count_failed) {
          // The statement is reported failed, so its changes must not reach the next commit.
          state.session->rollback();
        } else {
          state.session->commit();
        }
      } catch (const OracleDriverError& error) {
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
  OracleChannel<QueryResult>& channel = request.chunks.channel();
  std::variant<std::uint64_t, AppError> result = std::uint64_t{0};
  Outcome outcome = Outcome::Stopped;
  const auto failed = [&](AppError error) {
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
      failed(map_statement_error(error.what(), "Query execution failed"));
      statement.reset();
    }
    if (statement) {
      RowBatcher batcher = row_batcher_new(request.chunk_size, columns.columns.size());
      std::vector<OracleRow> fetched;
      std::size_t next = 0;
      const auto send_chunk = [&](ResultRows rows) {
        const std::uint64_t count = rows.size();
        if (!channel.send(build_page(columns.columns, std::move(rows), sent))) return false;
        sent += count;
        return true;
      };
      while (true) {
        if (channel.closed()) {
          outcome = Outcome::Stopped;
          result = sent;
          break;
        }
        if (next == fetched.size()) {
          try {
            fetched = statement->fetch_rows(kOracleFetchArraySize);
            next = 0;
          } catch (const OracleDriverError& error) {
            failed(map_statement_error(error.what(), "Row fetch failed"));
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
  finish_statement(state, query_id, outcome, std::move(result), request.reply);
}

}  // namespace quillmere
