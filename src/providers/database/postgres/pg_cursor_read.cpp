#include <algorithm>
#include <deque>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "providers/database/postgres/pg_client_error.h"
#include "providers/database/postgres/pg_client_error_internal.h"
#include "providers/database/postgres/pg_cursor_read_internal.h"

namespace quillmere {
namespace {

// The first batch is small, so that the first rows come soon; the later ones hold about
// kBatchBytes each, so that a batch of wide rows stays small and one of narrow rows is many.
constexpr int kFirstBatchRows = 256;
constexpr int kMaxBatchRows = 16384;
constexpr int kMinBatchRows = 16;
// FETCHes kept in flight: a stream's chunk-sized ones, and the larger ones of other reads.
constexpr std::size_t kStreamDepth = 8;
constexpr std::size_t kReadDepth = 4;
constexpr std::size_t kBatchBytes = std::size_t{1} << 20;
// What libpq keeps for a cell beside its bytes.
constexpr std::size_t kCellRoom = 16;

const PgBoundParams kNoParams;

std::string fetch_sql(int rows) { return "FETCH FORWARD " + std::to_string(rows) + " FROM qm_read_cursor"; }

// The rows the next FETCH asks for: about kBatchBytes at the size of a sample of the batch's rows.
int next_batch_rows(const PGresult* batch) {
  const int rows = PQntuples(batch);
  const int columns = PQnfields(batch);
  const int step = std::max(1, rows / 32);
  std::size_t bytes = 0;
  std::size_t sampled = 0;
  for (int row = 0; row < rows; row += step, ++sampled) {
    for (int column = 0; column < columns; ++column)
      bytes += static_cast<std::size_t>(PQgetlength(batch, row, column)) + kCellRoom;
  }
  const std::size_t per_row = std::max<std::size_t>(1, bytes / std::max<std::size_t>(1, sampled));
  return static_cast<int>(
      std::clamp<std::size_t>(kBatchBytes / per_row, kMinBatchRows, static_cast<std::size_t>(kMaxBatchRows)));
}

// Whether the session has neither statement_timeout nor idle_in_transaction_session_timeout set.
// Known per connection once looked up; inside the user's transaction it is looked up each time,
// since the user's own SET may have changed it there.
bool untimed(PgConnection& conn, bool in_transaction) {
  std::optional<bool>& known = conn.untimed_session();
  if (known && !in_transaction) return *known;
  const PgResultPtr result = conn.lookup(
      "SELECT current_setting('statement_timeout') = '0' AND "
      "current_setting('idle_in_transaction_session_timeout') = '0'");
  if (!result || PQresultStatus(result.get()) != PGRES_TUPLES_OK || PQntuples(result.get()) != 1)
    return false;
  const bool answer = std::string_view(PQgetvalue(result.get(), 0, 0)) == "t";
  if (!in_transaction) known = answer;
  return answer;
}

// The cursor's own transaction, or its savepoint inside the user's, while the read runs: undone
// unless the read finished or failed as the statement would.
class CursorScope {
 public:
  CursorScope(PgConnection& conn, bool nested) : conn_(conn), nested_(nested) {}
  CursorScope(const CursorScope&) = delete;
  CursorScope& operator=(const CursorScope&) = delete;
  ~CursorScope() {
    if (open_) undo();
  }

  // Ends the read: the cursor closed, its transaction committed (or its savepoint released).
  void finish() {
    open_ = false;
    conn_.execute_simple(nested_ ? "CLOSE qm_read_cursor; RELEASE SAVEPOINT qm_read_cursor" : "COMMIT");
  }
  // The statement failed on the server: its own transaction is rolled back, the user's stays
  // failed as the statement leaves it.
  void failed() {
    open_ = false;
    if (!nested_) roll_back();
  }
  // Nothing of the read is kept; the connection idle.
  void undo() {
    open_ = false;
    // A FETCH still under way is stopped and read away first.
    if (!conn_.cancel_and_drain()) {
      conn_.close_on_return();
      return;
    }
    roll_back();
  }

 private:
  void roll_back() {
    try {
      conn_.execute_simple(nested_ ? "ROLLBACK TO SAVEPOINT qm_read_cursor; RELEASE SAVEPOINT qm_read_cursor"
                                   : "ROLLBACK");
    } catch (...) {
      // Runs on the way out of a failure: the pool does not lend the connection again.
      conn_.close_on_return();
    }
  }

  PgConnection& conn_;
  bool nested_;
  bool open_ = true;
};

bool ok(const PgResultPtr& result, ExecStatusType status) {
  return result && PQresultStatus(result.get()) == status;
}

// FETCHes sent ahead in pipeline mode, each with a sync of its own (so a failing one leaves the
// later ones their own answer): the server reads on while the batches before are handled. The
// pipeline is left whenever none is in flight, so the connection's other calls run as usual.
class FetchQueue {
 public:
  explicit FetchQueue(PgConnection& conn) : conn_(conn) {}
  FetchQueue(const FetchQueue&) = delete;
  FetchQueue& operator=(const FetchQueue&) = delete;
  ~FetchQueue() {
    if (asked_.empty()) return;
    // An abandoned read: what is under way is stopped and read away.
    PgCancelPtr cancel(PQgetCancel(conn_.raw()));
    char error[256];
    if (cancel) PQcancel(cancel.get(), error, sizeof error);
    try {
      finish();
    } catch (...) {
      conn_.close_on_return();
    }
  }

  bool empty() const { return asked_.empty(); }
  std::size_t size() const { return asked_.size(); }

  void send(int rows) {
    if (asked_.empty() && PQenterPipelineMode(conn_.raw()) != 1)
      throw PgClientFailure(pg_error_from_connection(conn_.raw()));
    asked_.push_back(rows);
    const std::string fetch = fetch_sql(rows);
    conn_.send_unnamed({fetch, kNoParams});
    if (PQpipelineSync(conn_.raw()) != 1) throw PgClientFailure(pg_error_from_connection(conn_.raw()));
  }

  // The oldest FETCH's result (a failed one as it came) and the rows it asked for.
  std::pair<PgResultPtr, int> take() {
    PgResultPtr result = conn_.next_result();
    if (!result) throw PgClientFailure(pg_error_from_connection(conn_.raw()));
    // Its results end with a null one, then the sync's.
    while (PgResultPtr more = conn_.next_result()) result = std::move(more);
    const PgResultPtr sync = conn_.next_result();
    if (!ok(sync, PGRES_PIPELINE_SYNC)) throw PgClientFailure(pg_error_from_result(sync.get(), conn_.raw()));
    const int rows = asked_.front();
    asked_.pop_front();
    if (asked_.empty() && PQexitPipelineMode(conn_.raw()) != 1) {
      conn_.close_on_return();
      throw PgClientFailure(pg_error_from_connection(conn_.raw()));
    }
    return {std::move(result), rows};
  }

  // Reads away the FETCHes still in flight (those past the end answer no rows).
  void finish() {
    while (!asked_.empty()) take();
  }

 private:
  PgConnection& conn_;
  std::deque<int> asked_;
};

}  // namespace

bool pg_read_through_cursor(PgConnection& conn, const std::string& sql, const PgBoundParams& params,
                            const PgBatchHandler& handler) {
  const PGTransactionStatusType status = PQtransactionStatus(conn.raw());
  if (status != PQTRANS_IDLE && status != PQTRANS_INTRANS) return false;
  const bool nested = status == PQTRANS_INTRANS;
  if (!untimed(conn, nested)) return false;

  const std::string begin = nested ? "SAVEPOINT qm_read_cursor" : "BEGIN";
  const std::string declare = "DECLARE qm_read_cursor NO SCROLL CURSOR FOR " + sql;
  // Rows asked for so far, each FETCH answering all it asked for until the last.
  std::size_t requested = 0;
  const auto next_rows = [&](const PGresult* batch) {
    const std::size_t rows = handler.rows ? handler.rows(requested)
                             : batch      ? next_batch_rows(batch)
                                          : kFirstBatchRows;
    const int clamped =
        static_cast<int>(std::clamp<std::size_t>(rows, 1, static_cast<std::size_t>(kMaxBatchRows)));
    requested += static_cast<std::size_t>(clamped);
    return clamped;
  };
  int asked = next_rows(nullptr);
  const std::string fetch = fetch_sql(asked);
  std::vector<PgResultPtr> opened =
      conn.run_pipeline({{begin, kNoParams}, {declare, params}, {fetch, kNoParams}});
  if (!ok(opened[0], PGRES_COMMAND_OK)) return false;
  CursorScope scope(conn, nested);
  if (!ok(opened[1], PGRES_COMMAND_OK)) {
    const PgClientError error = pg_error_from_result(opened[1].get(), conn.raw());
    scope.undo();
    // A cancelled read is not started again the other way.
    if (conn.cancel_flag()->load()) throw PgClientFailure(error);
    return false;
  }
  PgResultPtr batch = std::move(opened[2]);
  // Some FETCHes go ahead, more of a stream's chunk-sized ones; none while a batch needs the
  // connection itself.
  const std::size_t depth = !ok(batch, PGRES_TUPLES_OK) || handler.first(batch.get()) ? 0
                            : handler.rows                                            ? kStreamDepth
                                                                                      : kReadDepth;
  FetchQueue queue(conn);
  for (;;) {
    if (!ok(batch, PGRES_TUPLES_OK)) {
      const PgClientError error = pg_error_from_result(batch.get(), conn.raw());
      try {
        queue.finish();
      } catch (const PgClientFailure&) {
        // The link is gone: the statement's own failure is the one told.
        conn.close_on_return();
      }
      scope.failed();
      throw PgClientFailure(error);
    }
    const bool last = PQntuples(batch.get()) < asked;
    while (!last && queue.size() < depth) queue.send(next_rows(batch.get()));
    handler.each(batch.get());
    if (last) break;
    // Cells asked of the server a batch at a time: the next batch is asked for only now.
    if (queue.empty()) queue.send(next_rows(batch.get()));
    // A cancel asked while the server was idle between two FETCHes stopped nothing.
    conn.send_asked_cancel();
    std::tie(batch, asked) = queue.take();
  }
  batch.reset();
  queue.finish();
  scope.finish();
  return true;
}

}  // namespace quillmere
