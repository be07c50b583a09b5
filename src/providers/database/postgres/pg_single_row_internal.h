#pragma once

#include <functional>

#include "domain/database/query_result.h"
#include "providers/database/postgres/pg_connection_internal.h"
#include "providers/database/postgres/pg_decode_internal.h"
#include "providers/database/postgres/pg_handles_internal.h"
#include "providers/database/postgres/pg_read_road.h"
#include "providers/database/postgres/pg_reply_budget_internal.h"

namespace quillmere {

// A statement read in single-row mode that ends early (a consumer error, a failure) leaves its
// statement cancelled and its results read away, so the connection is never handed on
// mid-statement.
class PgSingleRowDrain {
 public:
  explicit PgSingleRowDrain(PgConnection& conn) : conn_(conn) {}
  PgSingleRowDrain(const PgSingleRowDrain&) = delete;
  PgSingleRowDrain& operator=(const PgSingleRowDrain&) = delete;
  ~PgSingleRowDrain() {
    if (active_) conn_.cancel_and_drain();
  }
  void finished() { active_ = false; }

 private:
  PgConnection& conn_;
  bool active_ = true;
};

// Appends row 0 of a single-row result to `held`, a result of the same columns made on the
// first row: the rows of a statement whose cells need the server's text wait there, since the
// server can be asked only once the statement is done. Throws std::bad_alloc when libpq cannot.
void pg_hold_row(PgResultPtr& held, const PGresult* row);

// The decoder of a read's rows taken in batches, made as the single-row road makes it: on the
// first row alone (a record column's first value decides how its cells show), with the types
// the connection does not know yet looked up (the connection idle).
PgRowDecoder pg_batch_decoder(PgConnection& conn, const PGresult* first, PgColumnOrigins origins);

// Hands on every row of `batch` with `add_row(batch, row)`: the rows counted against `budget`
// first, then the cells `decoder` cannot read asked of the server (the connection idle).
void pg_take_batch(PgConnection& conn, PgRowDecoder& decoder, PgReplyBudget& budget, const PGresult* batch,
                   const std::function<void(const PGresult*, int)>& add_row);

// Every row of `sql` on `conn` by `road` (pg_read_road): through a cursor in batches when the
// server declares it, as one result, or in single-row mode; decoded as they arrive, so the
// undecoded rows of the whole result are never held at once (only those needing the server's
// text). Throws PgClientFailure with the server's error once the connection is drained, and the
// AppError of `caps` when the reply goes past them (the read stopped, the connection idle).
// `origins` tells how far the columns' table OIDs are to be trusted (PgRowDecoder).
QueryResult pg_read_all(PgConnection& conn, const std::string& sql, const PgBoundParams& params,
                        PgReplyCaps caps, PgColumnOrigins origins, PgReadRoad road = PgReadRoad::RowByRow);

}  // namespace quillmere
