#include <algorithm>
#include <optional>
#include <string_view>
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

}  // namespace

bool pg_read_through_cursor(PgConnection& conn, const std::string& sql, const PgBoundParams& params,
                            const PgBatchHandler& handler) {
  const PGTransactionStatusType status = PQtransactionStatus(conn.raw());
  if (status != PQTRANS_IDLE && status != PQTRANS_INTRANS) return false;
  const bool nested = status == PQTRANS_INTRANS;
  if (!untimed(conn, nested)) return false;

  const std::string begin = nested ? "SAVEPOINT qm_read_cursor" : "BEGIN";
  const std::string declare = "DECLARE qm_read_cursor NO SCROLL CURSOR FOR " + sql;
  std::size_t read = 0;
  const auto rows_after = [&](std::size_t rows) {
    return static_cast<int>(std::clamp<std::size_t>(rows, 1, static_cast<std::size_t>(kMaxBatchRows)));
  };
  int asked = handler.rows ? rows_after(handler.rows(read)) : kFirstBatchRows;
  std::string fetch = fetch_sql(asked);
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
  const bool idle_each = ok(batch, PGRES_TUPLES_OK) && handler.first(batch.get());
  for (;;) {
    if (!ok(batch, PGRES_TUPLES_OK)) {
      const PgClientError error = pg_error_from_result(batch.get(), conn.raw());
      scope.failed();
      throw PgClientFailure(error);
    }
    const bool last = PQntuples(batch.get()) < asked;
    read += static_cast<std::size_t>(PQntuples(batch.get()));
    const auto ask_next = [&] {
      asked = handler.rows ? rows_after(handler.rows(read)) : next_batch_rows(batch.get());
      fetch = fetch_sql(asked);
      conn.send_unnamed({fetch, kNoParams});
    };
    if (!last && !idle_each) ask_next();
    handler.each(batch.get());
    if (last) break;
    if (idle_each) ask_next();
    // A cancel asked while the server was idle between two FETCHes stopped nothing.
    conn.send_asked_cancel();
    batch = conn.take_sent();
  }
  batch.reset();
  scope.finish();
  return true;
}

}  // namespace quillmere
