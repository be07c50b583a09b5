#include <spdlog/spdlog.h>

#include "domain/database/cancel_report.h"
#include "domain/database/query_result.h"
#include "domain/database/statement_facts.h"
#include "domain/database/typed_param.h"
#include "providers/database/mysql/my_cancel_target_internal.h"
#include "providers/database/mysql/my_client_error.h"
#include "providers/database/mysql/my_connection_internal.h"
#include "providers/database/mysql/my_pool.h"
#include "providers/database/mysql/my_transaction_slot_internal.h"
#include "providers/database/mysql/mysql_provider.h"
#include "providers/database/runtime/paged_query.h"
#include "providers/database/runtime/result_text.h"
#include "providers/database/runtime/row_batcher.h"
#include "support/error/query_errors.h"
#include "support/sql/single_table_select.h"

namespace quillmere {
namespace {

AppError read_failure(const MyClientFailure& failure) {
  return sql_client_error_to_app_error(query_execution_error(failure.text()), failure.client());
}

AppError write_failure(const MyClientFailure& failure) {
  return sql_client_error_to_app_error(update_execution_error(failure.text()), failure.client());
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

}  // namespace

template <typename Run>
auto MysqlProvider::on_connection(const std::optional<QueryId>& query_id, Run run) {
  const auto guarded = [&](MyConnection& conn) {
    std::optional<MyRunningGuard> registered;
    if (query_id) registered.emplace(target_->running, *query_id, conn.thread_id());
    const std::function<void()> kill = [this, &conn] { my_kill_query(*target_, conn.thread_id()); };
    return run(conn, kill);
  };
  std::unique_lock slot(transaction_->mutex);
  if (transaction_->conn) return guarded(*transaction_->conn);
  slot.unlock();
  std::shared_ptr<MyPool> pool = require_pool();
  std::optional<MyPooledConnection> conn;
  try {
    conn.emplace(pool->acquire());
  } catch (const MyClientFailure& failure) {
    // A server that is gone reads as a lost connection.
    throw sql_client_error_to_app_error(
        AppError(AppErrorKind::CONN_001, "Failed to acquire a connection: " + failure.text()),
        failure.client());
  }
  return guarded(**conn);
}

QueryResult MysqlProvider::fetch(const std::string& query, const ParamList& params,
                                 const std::optional<QueryId>& query_id) {
  return on_connection(query_id, [&](MyConnection& conn, const std::function<void()>& kill) {
    ResultRows rows;
    MyOutcome outcome = conn.run(query, params, nullptr, rows, {}, kill);
    return result_from_rows(std::move(outcome.columns), std::move(rows));
  });
}

QueryResult MysqlProvider::read(const std::string& query, const ParamList& params,
                                const ParamDescriptors* descriptors, const std::optional<QueryId>& query_id) {
  return on_connection(query_id, [&](MyConnection& conn, const std::function<void()>& kill) {
    ResultRows rows;
    try {
      MyOutcome outcome = conn.run(query, params, descriptors, rows, {}, kill);
      return result_from_rows(std::move(outcome.columns), std::move(rows));
    } catch (const MyClientFailure& failure) {
      throw read_failure(failure);
    }
  });
}

std::uint64_t MysqlProvider::write(const std::string& query, const ParamList& params,
                                   const ParamDescriptors* descriptors,
                                   const std::optional<QueryId>& query_id) {
  return on_connection(query_id, [&](MyConnection& conn, const std::function<void()>& kill) {
    ResultRows rows;
    try {
      return conn.run(query, params, descriptors, rows, {}, kill).affected_rows;
    } catch (const MyClientFailure& failure) {
      throw write_failure(failure);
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
  return read(wrap_paged_query(query, limit, offset, SqlDialect::MySql), params, nullptr, std::nullopt);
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
  on_connection(query_id, [&](MyConnection& conn, const std::function<void()>& kill) {
    RowBatcher batcher = row_batcher_new(chunk_size);
    std::vector<ResultColumn> columns;
    const MyRowHook deliver = [&](const std::vector<ResultColumn>& described, ResultRows&) {
      if (std::optional<ResultRows> full = row_batcher_push(batcher)) {
        on_chunk(result_from_rows(described, std::move(*full)));
      }
    };
    try {
      columns = conn.run(query, params, nullptr, batcher.rows, deliver, kill).columns;
    } catch (const MyClientFailure& failure) {
      throw sql_client_error_to_app_error(query_streaming_error(failure.text()), failure.client());
    }
    on_chunk(result_from_rows(std::move(columns), std::move(batcher.rows)));
  });
}

CancelReport MysqlProvider::cancel_query(const QueryId& query_id) {
  return my_cancel_running(*target_, query_id);
}

CancelReport my_cancel_running(MyCancelTarget& target, const QueryId& query_id) {
  const std::optional<unsigned long> thread_id = target.running->take(query_id);
  if (!thread_id) return CancelReport{CancelOutcome::NotTracked, false, false};
  const bool sent = my_kill_query(target, *thread_id);
  return CancelReport{sent ? CancelOutcome::Requested : CancelOutcome::Unconfirmed, true, false};
}

bool my_kill_query(MyCancelTarget& target, unsigned long thread_id) {
  std::shared_ptr<MyPool> pool = target.current_pool();
  if (!pool) return false;
  try {
    // Always another pooled connection: the statement's own one is busy with it.
    MyPooledConnection conn = pool->acquire();
    conn->execute_simple("KILL QUERY " + std::to_string(thread_id));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace quillmere
