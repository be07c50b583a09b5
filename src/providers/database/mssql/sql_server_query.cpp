#include <spdlog/spdlog.h>

#include <boost/asio/awaitable.hpp>
#include <optional>

#include "domain/database/statement_facts.h"
#include "morvath/net/token_stream.h"
#include "providers/database/mssql/mssql_cells.h"
#include "providers/database/mssql/mssql_connection_internal.h"
#include "providers/database/mssql/mssql_paging.h"
#include "providers/database/mssql/mssql_params_internal.h"
#include "providers/database/mssql/mssql_query_canceller.h"
#include "providers/database/mssql/mssql_reply_budget.h"
#include "providers/database/mssql/mssql_request.h"
#include "providers/database/mssql/mssql_request_registry.h"
#include "providers/database/mssql/mssql_tracked_internal.h"
#include "providers/database/mssql/mssql_transaction_slot_internal.h"
#include "providers/database/mssql/sql_server_provider.h"
#include "providers/database/runtime/result_text.h"
#include "providers/database/runtime/row_batcher.h"
#include "support/error/connection_errors.h"
#include "support/sql/sql_classifier.h"
#include "support/sql/statement_classification.h"

namespace quillmere {

namespace {

using boost::asio::awaitable;

constexpr MssqlFailureText kReadFailure{AppErrorKind::QUERY_001, "Query execution failed: "};
constexpr MssqlFailureText kWriteFailure{AppErrorKind::QUERY_004, "Update execution failed: "};
constexpr MssqlFailureText kStreamFailure{AppErrorKind::QUERY_001, "Query streaming failed: "};

bool one_read_or_write(const std::string& query) {
  const StatementClassification c = classify_sql_statement(query, SqlDialect::SqlServer);
  return c.kind == StatementKind::Read || c.kind == StatementKind::Write;
}

// The rows of a read's first result set from `offset` on, at most `limit` of them (none: all),
// each decoded straight into the result's cell store; the columns are known from the column
// metadata even when no row comes.
class FirstResultSet {
 public:
  FirstResultSet(MssqlReplyBudget budget, std::uint64_t offset = 0,
                 std::optional<std::uint64_t> limit = std::nullopt)
      : budget_(budget), offset_(offset), limit_(limit) {}

  // Takes one item of the response; false once a row beyond the window has come.
  bool take(const morvath::TdsItem& item) {
    if (const auto* meta = std::get_if<morvath::TdsColumnsItem>(&item)) {
      if (meta->result_set == 0) {
        columns_ = meta->columns;
        for (const auto& c : *columns_) result_.columns.push_back(mssql_result_column(c));
      }
      return true;
    }
    const auto& row = std::get<morvath::TdsRow>(item);
    if (row.result_set() != 0) return true;
    if (seen_++ < offset_) return true;
    if (limit_ && result_.rows.size() >= *limit_) return false;
    budget_.charge(row);
    for (std::size_t i = 0; i < row.cells().size() && i < columns_->size(); ++i)
      mssql_add_cell(result_.rows, (*columns_)[i], row.cells()[i]);
    result_.rows.end_row();
    return true;
  }

  QueryResult finish() {
    result_.row_keys = compute_row_keys(result_.rows, 0, result_.columns);
    result_.total_rows = result_.page_size = result_.rows.size();
    return std::move(result_);
  }

 private:
  MssqlReplyBudget budget_;
  std::uint64_t offset_;
  std::optional<std::uint64_t> limit_;
  std::uint64_t seen_ = 0;
  morvath::TdsColumns columns_;
  QueryResult result_;
};

// Said in a page read from a statement the server cannot page, when rows after it were dropped.
constexpr char kReadThroughWarning[] =
    "This statement cannot be paged by the server: the page was read from its rows in order and the "
    "rest of its rows were cancelled";

// sp_executesql with the values; the first result set becomes `out`, the later ones are read
// and dropped. With a window, a row beyond it stops the reading: the rest of the response is
// cancelled with an attention and the page says so.
MssqlCall read_call(const std::string& query, std::vector<morvath::TdsValue> params, QueryResult& out,
                    FirstResultSet window) {
  return [&query, params = std::move(params), &out,
          window = std::move(window)](MssqlConnection& conn) mutable -> awaitable<void> {
    mssql_begin_request(conn);
    bool cut = false;
    try {
      morvath::TdsTokenStream stream = co_await morvath::tds_client_query(*conn.client, query, params);
      for (;;) {
        auto item = co_await stream.next();
        if (!item) break;
        if (!window.take(*item)) {
          cut = true;
          break;
        }
      }
      if (cut) co_await morvath::tds_send_attention_and_drain(*conn.client);
    } catch (const morvath::TdsClientError& e) {
      mssql_record_outcome(conn, &e);
      throw;
    }
    mssql_record_outcome(conn, nullptr);
    out = window.finish();
    if (cut) out.warnings.emplace_back(kReadThroughWarning);
  };
}

// sp_executesql with the values, read token by token: rows go to `on_chunk` in pages of 25, 100,
// then `chunk_size` rows, each with the columns of its result set; the end sends what is left,
// or a page of columns alone. The callback runs on the pool's thread; its error ends the stream.
MssqlCall stream_call(const std::string& query, std::vector<morvath::TdsValue> params, std::size_t chunk_size,
                      const ChunkCallback& on_chunk, MssqlReplyBudget budget) {
  return [&query, params = std::move(params), chunk_size, &on_chunk,
          budget](MssqlConnection& conn) mutable -> awaitable<void> {
    mssql_begin_request(conn);
    morvath::TdsColumns columns;
    std::vector<ResultColumn> described;
    RowBatcher batcher = row_batcher_new(chunk_size);
    std::uint64_t pages = 0;
    bool rows_pending = false;
    const auto send = [&](ResultRows rows) {
      budget.restart();
      QueryResult page;
      page.columns = described;
      page.rows = std::move(rows);
      page.row_keys = compute_row_keys(page.rows, 0, page.columns);
      page.total_rows = page.rows_in_page = page.page_size = page.rows.size();
      page.page = ++pages;
      on_chunk(std::move(page));
    };
    try {
      morvath::TdsTokenStream stream = co_await morvath::tds_client_query(*conn.client, query, params);
      for (;;) {
        auto item = co_await stream.next();
        if (!item) break;
        if (auto* meta = std::get_if<morvath::TdsColumnsItem>(&*item)) {
          if (rows_pending) send(std::exchange(batcher.rows, ResultRows{}));
          rows_pending = false;
          columns = meta->columns;
          described.clear();
          for (const auto& c : *columns) described.push_back(mssql_result_column(c));
          continue;
        }
        const auto& row = std::get<morvath::TdsRow>(*item);
        budget.charge(row);
        for (std::size_t i = 0; i < row.cells().size() && i < columns->size(); ++i) {
          mssql_add_cell(batcher.rows, (*columns)[i], row.cells()[i]);
        }
        batcher.rows.end_row();
        rows_pending = true;
        if (auto full = row_batcher_push(batcher)) {
          rows_pending = false;
          send(std::move(*full));
        }
      }
    } catch (const morvath::TdsClientError& e) {
      mssql_record_outcome(conn, &e);
      throw;
    }
    mssql_record_outcome(conn, nullptr);
    if (rows_pending) {
      send(std::move(batcher.rows));
    } else if (columns) {
      QueryResult page;
      page.columns = described;
      page.page = 1;
      on_chunk(std::move(page));
    }
  };
}

// `call` with every reply, from its first byte on, bounded by the connection's read deadline.
MssqlCall bounded_reply_call(MssqlCall call) {
  return [call = std::move(call)](MssqlConnection& conn) -> awaitable<void> {
    MssqlBoundedReply bound(conn);
    co_await call(conn);
  };
}

// One statement on the transaction's connection (under the slot's lock) or a pooled one, in the
// request lifecycle when it has a query id that is not running already; on a read-only
// connection inside a transaction that is rolled back. The core's own statements (`source`) wait
// at most the read deadline for every reply, its first byte included.
void run_statement(MssqlTransactionSlot& slot, const std::shared_ptr<MssqlPool>& pool,
                   MssqlRequestRegistry& registry, const std::optional<QueryId>& query_id,
                   const std::string& query, MssqlCall call, MssqlFailureText failure, bool read_only,
                   StatementSource source) {
  if (read_only) call = mssql_rolled_back_call(std::move(call));
  if (source != StatementSource::User) call = bounded_reply_call(std::move(call));
  {
    std::lock_guard lock(slot.mutex);
    // Inside a transaction the statement runs on its connection, outside the request lifecycle:
    // a cancel of its id ends the connection, and with it the transaction, which then leaves
    // the slot. A held connection is used on the thread of the pool it came from.
    if (slot.conn) {
      if (query_id) registry.begin_held(*query_id, *slot.conn, slot.conn.pool()->executor());
      const auto closed = [&] {
        const bool cancelled = query_id && registry.end_held(*query_id);
        if (slot.closed_by_disconnect.exchange(false) || cancelled) slot.conn.release();
      };
      try {
        slot.conn.pool()->block_on(mssql_run_untracked(nullptr, &slot.conn, std::move(call), failure));
      } catch (...) {
        closed();
        throw;
      }
      closed();
      return;
    }
  }
  std::shared_ptr<MssqlRequest> request;
  if (query_id) {
    request = registry.register_tracked_request(*query_id,
                                                pool ? pool->executor() : boost::asio::any_io_executor{});
  }
  if (request && !pool) {
    request->apply(RequestEvent{.kind = RequestEvent::Kind::Release});
    throw not_connected_error();
  }
  if (!pool) throw not_connected_error();
  if (!request) {
    // No id, or a busy one: untracked, so it cannot be cancelled.
    pool->block_on(mssql_run_untracked(pool, nullptr, std::move(call), failure));
    return;
  }
  pool->block_on(
      mssql_run_tracked(pool, std::move(request), slot, one_read_or_write(query), std::move(call), failure));
}

}  // namespace

QueryResult SqlServerProvider::execute_read(const std::string& query, ParamList params) {
  spdlog::trace("execute_read provider=mssql query_len={} params_count={}", query.size(), params.size());
  QueryResult result;
  run_statement(*transaction_, current_pool(), *registry_, std::nullopt, query,
                read_call(query, mssql_tds_params(params), result, FirstResultSet(MssqlReplyBudget(config_))),
                kReadFailure, config_.read_only, statement_source_);
  spdlog::trace("execute_read provider=mssql rows={}", result.rows.size());
  return result;
}

QueryResult SqlServerProvider::execute_read_tracked(const QueryId& query_id, const std::string& query,
                                                    ParamList params) {
  QueryResult result;
  run_statement(*transaction_, current_pool(), *registry_, query_id, query,
                read_call(query, mssql_tds_params(params), result, FirstResultSet(MssqlReplyBudget(config_))),
                kReadFailure, config_.read_only, statement_source_);
  return result;
}

std::uint64_t SqlServerProvider::execute_write(const std::string& query, ParamList params) {
  spdlog::trace("execute_write provider=mssql query_len={} params_count={}", query.size(), params.size());
  std::uint64_t affected = 0;
  run_statement(*transaction_, current_pool(), *registry_, std::nullopt, query,
                mssql_execute_call(query, mssql_tds_params(params), affected), kWriteFailure,
                config_.read_only, statement_source_);
  spdlog::trace("execute_write provider=mssql affected={}", affected);
  return affected;
}

std::uint64_t SqlServerProvider::execute_write_tracked(const std::optional<QueryId>& query_id,
                                                       const std::string& query, ParamList params) {
  std::uint64_t affected = 0;
  run_statement(*transaction_, current_pool(), *registry_, query_id, query,
                mssql_execute_call(query, mssql_tds_params(params), affected), kWriteFailure,
                config_.read_only, statement_source_);
  return affected;
}

void SqlServerProvider::execute_read_streaming(const std::string& query, ParamList params,
                                               std::size_t chunk_size, const ChunkCallback& on_chunk,
                                               const std::optional<QueryId>& query_id) {
  {
    std::unique_lock slot(transaction_->mutex);
    if (transaction_->conn) {
      slot.unlock();
      // Inside a transaction: the whole result, as one page.
      on_chunk(execute_read(query, std::move(params)));
      return;
    }
  }
  run_statement(*transaction_, current_pool(), *registry_, query_id, query,
                stream_call(query, mssql_tds_params(params), chunk_size, on_chunk, MssqlReplyBudget(config_)),
                kStreamFailure, config_.read_only, statement_source_);
}

QueryResult SqlServerProvider::execute_read_with_pagination(const std::string& query, ParamList params,
                                                            std::uint64_t limit, std::uint64_t offset) {
  spdlog::trace("execute_read_with_pagination provider=mssql query_len={} limit={} offset={}", query.size(),
                limit, offset);
  if (mssql_paging_shape(query) != MssqlPagingShape::ReadThrough)
    return execute_read(mssql_paged_statement(query, limit, offset), std::move(params));
  QueryResult result;
  run_statement(*transaction_, current_pool(), *registry_, std::nullopt, query,
                read_call(query, mssql_tds_params(params), result,
                          FirstResultSet(MssqlReplyBudget(config_), offset, limit)),
                kReadFailure, config_.read_only, statement_source_);
  return result;
}

bool SqlServerProvider::has_row_limit(const std::string& sql) const { return mssql_has_row_limit(sql); }

CancelReport SqlServerProvider::cancel_query(const QueryId& query_id) {
  return mssql_cancel_query(*registry_, query_id);
}

}  // namespace quillmere
