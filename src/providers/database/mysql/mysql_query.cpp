#include <mysqld_error.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "domain/database/cancel_report.h"
#include "domain/database/query_result.h"
#include "domain/database/statement_facts.h"
#include "domain/database/typed_param.h"
#include "providers/database/mysql/my_cancel_target_internal.h"
#include "providers/database/mysql/my_client_error.h"
#include "providers/database/mysql/my_connection_internal.h"
#include "providers/database/mysql/my_enum_error_value_internal.h"
#include "providers/database/mysql/my_params_internal.h"
#include "providers/database/mysql/my_pool.h"
#include "providers/database/mysql/my_transaction_slot_internal.h"
#include "providers/database/mysql/mysql_provider.h"
#include "providers/database/runtime/paged_query.h"
#include "providers/database/runtime/result_text.h"
#include "providers/database/runtime/row_batcher.h"
#include "providers/database/runtime/tracked_call_scope.h"
#include "support/error/query_errors.h"
#include "support/sql/single_table_select.h"

namespace quillmere {
namespace {

AppError read_failure(const MyClientFailure& failure) {
  return my_failure_to_app_error(query_execution_error(failure.text()), failure);
}

AppError write_failure(const MyClientFailure& failure) {
  return my_failure_to_app_error(update_execution_error(failure.text()), failure);
}

// A procedure's later SELECTs are not shown; the caller is told how many.
std::string dropped_results_warning(std::size_t dropped) {
  return "The statement returned " + std::to_string(dropped + 1) + " result sets; only the first is shown";
}

// A caller's statement that opened a transaction on a pooled session (SET autocommit = 0,
// XA START): the session is reset, which rolls it back.
AppError statement_left_transaction_open_error() {
  return query_execution_error(
      "the statement left the session inside a transaction (autocommit off, XA or an open "
      "transaction block), so its changes were rolled back; use the transaction commands "
      "(begin, commit, rollback) to run statements in a transaction");
}

AppError measured_write_stayed_error() {
  return AppError(AppErrorKind::QUERY_001,
                  "The measured plan ran the statement, which changed tables of an engine without "
                  "transactions (MyISAM, Aria, ...): the rollback could not undo those changes, so they "
                  "stayed. Measure such a statement on a copy of the data, or ask for the plan without "
                  "running it");
}

// The result record of decoded rows, as the other SQL providers give it: columns only when there
// are rows, row keys from position 0.
QueryResult result_from_rows(std::vector<ResultColumn> columns, ResultRows rows) {
  QueryResult result;
  if (!rows.empty()) result.columns = std::move(columns);
  result.row_keys = compute_row_keys(rows, 0, result.columns);
  result.total_rows = rows.size();
  result.page_size = rows.size();
  result.rows = std::move(rows);
  return result;
}

// Whether a statement's columns hold a FLOAT, which only the binary protocol gives whole.
bool holds_float(const std::optional<std::vector<ResultColumn>>& described) {
  if (!described) return false;
  return std::any_of(described->begin(), described->end(),
                     [](const ResultColumn& column) { return column.type.starts_with("FLOAT"); });
}

// Runs a read: a statement without values whose columns (`described`, from preparing it) hold a
// FLOAT goes through the binary protocol, so that the float read is the one stored; the text
// protocol's six digits name another float (3.40282e+38 for FLT_MAX), which a save-back stores.
MyOutcome run_read(MyConnection& conn, MyWaitBound bound, const std::string& sql, const ParamList& params,
                   const ParamDescriptors* descriptors,
                   const std::optional<std::vector<ResultColumn>>& described, ResultRows& rows,
                   const MyRowHook& after_row, const std::function<void()>& kill) {
  if (params.empty() && (!descriptors || descriptors->empty()) && holds_float(described))
    return conn.run_binary(bound, sql, rows, after_row, kill);
  return conn.run(bound, sql, params, descriptors, rows, after_row, kill);
}

// The columns of a statement without values, for run_read; none where values are bound (the
// binary protocol runs it anyway).
std::optional<std::vector<ResultColumn>> described_for_read(MyConnection& conn, MyWaitBound bound,
                                                            const std::string& sql, const ParamList& params) {
  return params.empty() ? conn.describe(sql, bound) : std::nullopt;
}

// Thrown by the row hook once the page is full: reading stops there.
struct PageFull {};

// The page of a statement that cannot be wrapped, read from the statement itself: the rows
// before `offset` are dropped as they come, and reading stops (the rest is killed) once `limit`
// rows are in.
QueryResult read_page_unwrapped(MyConnection& conn, MyWaitBound bound, const std::string& query,
                                const ParamList& params, std::uint64_t limit, std::uint64_t offset,
                                const std::function<void()>& kill) {
  ResultRows rows;
  std::vector<ResultColumn> columns;
  std::uint64_t skipped = 0;
  const MyRowHook keep = [&](const std::vector<ResultColumn>& described, ResultRows& taken) {
    if (skipped < offset) {
      ++skipped;
      taken.clear();
      return;
    }
    if (taken.size() >= limit) {
      taken.truncate(limit);
      columns = described;
      throw PageFull{};
    }
  };
  try {
    MyOutcome outcome = run_read(conn, bound, query, params, nullptr,
                                 described_for_read(conn, bound, query, params), rows, keep, kill);
    return result_from_rows(std::move(outcome.columns), std::move(rows));
  } catch (const PageFull&) {
    return result_from_rows(std::move(columns), std::move(rows));
  }
}

}  // namespace

std::optional<std::string> MysqlProvider::database() const {
  std::lock_guard lock(state_mutex_);
  return database_;
}

void MysqlProvider::note_database(const std::optional<std::string>& database) {
  std::lock_guard lock(state_mutex_);
  database_ = database;
}

template <typename Run>
auto MysqlProvider::on_connection(const std::optional<QueryId>& query_id, Origin origin, Run run) {
  const MyWaitBound bound = origin == Origin::Provider || statement_source_ != StatementSource::User
                                ? MyWaitBound::EveryWait
                                : MyWaitBound::AfterFirstByte;
  // A call that takes no query id of its own (a plan, a schema read) runs under its caller's.
  std::optional<QueryId> id = query_id;
  if (const QueryId* tracked = TrackedCallScope::current(); !id && tracked) id = *tracked;
  // `pooled`: a statement that changed the session's database (USE, DROP DATABASE of it) changed
  // the connection's, whether it then succeeded or not. The held transaction connection keeps a
  // database of its own until the transaction ends (an import's USE of its target).
  const auto guarded = [&](MyConnection& conn, bool pooled) {
    MyRunningGuard registered(*target_, id, conn);
    const std::function<void()> kill = [this, &conn] { my_kill_query(*target_, conn.thread_id()); };
    const std::optional<std::string> before = conn.database();
    const auto noted = [&] {
      if (!pooled) return;
      if (const std::optional<std::string> after = conn.database(); after != before) note_database(after);
    };
    try {
      auto answer = run(conn, bound, kill);
      noted();
      // A cancel that answered requested stopped this statement: its answer is the cancel's.
      if (registered.finish()) throw query_cancelled_error();
      return answer;
    } catch (...) {
      noted();
      throw;
    }
  };
  std::unique_lock slot(transaction_->mutex);
  if (transaction_->conn) return guarded(*transaction_->conn, false);
  slot.unlock();
  std::shared_ptr<MyPool> pool = require_pool();
  std::optional<MyPooledConnection> lent;
  try {
    lent.emplace(pool->acquire());
    if (const std::optional<std::string> current = database()) (*lent)->use_database(*current);
  } catch (const MyClientFailure& failure) {
    // A server that is gone reads as a lost connection.
    throw my_failure_to_app_error(
        AppError(AppErrorKind::CONN_001, "Failed to acquire a connection: " + failure.text()), failure);
  }
  MyConnection& conn = **lent;
  if (origin == Origin::Provider) return guarded(conn, true);
  // Runs once before the connection goes back, on every way out: reset, or marked broken and
  // closed.
  bool reset_done = false;
  const auto reset = [&] {
    if (reset_done) return;
    reset_done = true;
    conn.reset(database());
  };
  try {
    auto answer = guarded(conn, true);
    if (conn.transaction_left_open()) {
      reset();
      throw statement_left_transaction_open_error();
    }
    reset();
    return answer;
  } catch (...) {
    reset();
    throw;
  }
}

QueryResult MysqlProvider::fetch(const std::string& query, const ParamList& params,
                                 const std::optional<QueryId>& query_id) {
  return on_connection(query_id, Origin::Provider,
                       [&](MyConnection& conn, MyWaitBound bound, const std::function<void()>& kill) {
                         ResultRows rows;
                         MyOutcome outcome = conn.run(bound, query, params, nullptr, rows, {}, kill);
                         return result_from_rows(std::move(outcome.columns), std::move(rows));
                       });
}

QueryResult MysqlProvider::read(const std::string& query, const ParamList& params,
                                const ParamDescriptors* descriptors, const std::optional<QueryId>& query_id) {
  return on_connection(query_id, Origin::Caller,
                       [&](MyConnection& conn, MyWaitBound bound, const std::function<void()>& kill) {
                         ResultRows rows;
                         try {
                           MyOutcome outcome =
                               run_read(conn, bound, query, params, descriptors,
                                        described_for_read(conn, bound, query, params), rows, {}, kill);
                           QueryResult result = result_from_rows(std::move(outcome.columns), std::move(rows));
                           if (outcome.dropped_results > 0) {
                             result.warnings.push_back(dropped_results_warning(outcome.dropped_results));
                           }
                           return result;
                         } catch (const MyClientFailure& failure) {
                           throw read_failure(failure);
                         }
                       });
}

std::uint64_t MysqlProvider::write(const std::string& query, const ParamList& params,
                                   const ParamDescriptors* descriptors,
                                   const std::optional<QueryId>& query_id) {
  // The ENUM error value shown as '' saves back only without strict checking, which its own
  // writer keeps for every other value.
  const std::vector<std::string> error_value_columns =
      descriptors != nullptr ? my_enum_error_value_columns(params, *descriptors) : std::vector<std::string>{};
  return on_connection(query_id, Origin::Caller,
                       [&](MyConnection& conn, MyWaitBound bound, const std::function<void()>& kill) {
                         try {
                           if (!error_value_columns.empty()) {
                             return my_write_enum_error_value(conn, bound, query, params, *descriptors,
                                                              error_value_columns, kill);
                           }
                           ResultRows rows;
                           return conn.run(bound, query, params, descriptors, rows, {}, kill).affected_rows;
                         } catch (const MyClientFailure& failure) {
                           throw write_failure(failure);
                         }
                       });
}

QueryResult MysqlProvider::read_rolled_back(const std::string& query) {
  return on_connection(
      std::nullopt, Origin::Caller,
      [&](MyConnection& conn, MyWaitBound bound, const std::function<void()>& kill) {
        const bool inside = conn.transaction_left_open();
        ResultRows rows;
        try {
          conn.execute_simple(inside ? "SAVEPOINT qm_measured_plan" : "START TRANSACTION");
          std::optional<MyOutcome> outcome;
          try {
            outcome = conn.run(bound, query, {}, nullptr, rows, {}, kill);
          } catch (const MyClientFailure&) {
            conn.execute_simple(inside ? "ROLLBACK TO SAVEPOINT qm_measured_plan" : "ROLLBACK");
            throw;
          }
          conn.execute_simple(inside ? "ROLLBACK TO SAVEPOINT qm_measured_plan" : "ROLLBACK");
          // The one warning a rollback gives: tables of an engine without transactions (MyISAM,
          // Aria) were changed, and those changes stayed.
          if (conn.warning_count() > 0) throw measured_write_stayed_error();
          return result_from_rows(std::move(outcome->columns), std::move(rows));
        } catch (const MyClientFailure& failure) {
          throw read_failure(failure);
        }
      });
}

QueryResult MysqlProvider::execute_read(const std::string& query, ParamList params) {
  spdlog::trace("execute_read provider=mysql query_len={} params_count={}", query.size(), params.size());
  return read(query, params, nullptr, std::nullopt);
}

QueryResult MysqlProvider::execute_read_with_param_types(const std::string& query, ParamList params,
                                                         const ParamDescriptors& descriptors) {
  return read(query, params, &descriptors, std::nullopt);
}

QueryResult MysqlProvider::execute_read_tracked(const QueryId& query_id, const std::string& query,
                                                ParamList params) {
  // A page the execute path wrapped is read as a page of the statement inside.
  if (const std::optional<PagedQueryParts> page = unwrap_paged_query(query, SqlDialect::MySql)) {
    return read_page(query_id, page->statement, query, params, page->limit, page->offset);
  }
  return read(query, params, nullptr, query_id);
}

std::uint64_t MysqlProvider::execute_write(const std::string& query, ParamList params) {
  spdlog::trace("execute_write provider=mysql query_len={} params_count={}", query.size(), params.size());
  return write(query, params, nullptr, std::nullopt);
}

std::uint64_t MysqlProvider::execute_write_with_param_types(const std::string& query, ParamList params,
                                                            const ParamDescriptors& descriptors) {
  return write(query, params, &descriptors, std::nullopt);
}

std::uint64_t MysqlProvider::execute_write_tracked(const std::optional<QueryId>& query_id,
                                                   const std::string& query, ParamList params) {
  return write(query, params, nullptr, query_id);
}

std::uint64_t MysqlProvider::execute_write_tracked_with_param_types(const std::optional<QueryId>& query_id,
                                                                    const std::string& query,
                                                                    ParamList params,
                                                                    const ParamDescriptors& descriptors) {
  return write(query, params, &descriptors, query_id);
}

QueryResult MysqlProvider::execute_read_with_pagination(const std::string& query, ParamList params,
                                                        std::uint64_t limit, std::uint64_t offset) {
  return read_page(std::nullopt, strip_trailing_semicolon(query, SqlDialect::MySql),
                   wrap_paged_query(query, limit, offset, SqlDialect::MySql), params, limit, offset);
}

QueryResult MysqlProvider::read_page(const std::optional<QueryId>& query_id, const std::string& statement,
                                     const std::string& wrapped, const ParamList& params, std::uint64_t limit,
                                     std::uint64_t offset) {
  return on_connection(
      query_id, Origin::Caller,
      [&](MyConnection& conn, MyWaitBound bound, const std::function<void()>& kill) {
        try {
          try {
            // The wrap hides where each column comes from (every one is a column of the
            // derived table); the statement itself, prepared, still tells.
            const std::optional<std::vector<ResultColumn>> described = conn.describe(statement);
            ResultRows rows;
            MyOutcome outcome = run_read(conn, bound, wrapped, params, nullptr, described, rows, {}, kill);
            if (described && described->size() == outcome.columns.size()) {
              for (std::size_t i = 0; i < described->size(); ++i) {
                outcome.columns[i].origin = (*described)[i].origin;
                if (!(*described)[i].detached) continue;
                outcome.columns[i].detached = true;
                outcome.columns[i].editability = Editability::Readonly;
              }
            }
            return result_from_rows(std::move(outcome.columns), std::move(rows));
          } catch (const MyClientFailure& failure) {
            // A derived table cannot have two columns of one name (SELECT 1, 1; a.id, b.id).
            if (failure.code() != ER_DUP_FIELDNAME) throw;
          }
          return read_page_unwrapped(conn, bound, statement, params, limit, offset, kill);
        } catch (const MyClientFailure& failure) {
          throw read_failure(failure);
        }
      });
}

std::optional<std::int64_t> MysqlProvider::estimate_query_row_count(const StatementFacts& facts) {
  if (!facts.single_table) return std::nullopt;
  const std::optional<SourceTable> source = source_table_of(*facts.single_table);
  if (!source) return std::nullopt;
  return estimate_table_row_count(source->schema, source->table);
}

void MysqlProvider::execute_read_streaming(const std::string& query, ParamList params, std::size_t chunk_size,
                                           const ChunkCallback& on_chunk,
                                           const std::optional<QueryId>& query_id) {
  on_connection(query_id, Origin::Caller,
                [&](MyConnection& conn, MyWaitBound bound, const std::function<void()>& kill) {
                  RowBatcher batcher = row_batcher_new(chunk_size);
                  std::vector<ResultColumn> columns;
                  const MyRowHook deliver = [&](const std::vector<ResultColumn>& described, ResultRows&) {
                    if (std::optional<ResultRows> full = row_batcher_push(batcher)) {
                      on_chunk(result_from_rows(described, std::move(*full)));
                    }
                  };
                  try {
                    columns =
                        run_read(conn, bound, query, params, nullptr,
                                 described_for_read(conn, bound, query, params), batcher.rows, deliver, kill)
                            .columns;
                  } catch (const MyClientFailure& failure) {
                    throw my_failure_to_app_error(query_streaming_error(failure.text()), failure);
                  }
                  on_chunk(result_from_rows(std::move(columns), std::move(batcher.rows)));
                  return true;  // on_connection hands back what its runner answers
                });
}

CancelReport MysqlProvider::cancel_query(const QueryId& query_id) {
  return my_cancel_running(*target_, query_id);
}

}  // namespace quillmere
