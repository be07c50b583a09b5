#pragma once

#include "domain/database/query_result.h"
#include "providers/database/postgres/pg_connection_internal.h"
#include "providers/database/postgres/pg_decode_internal.h"
#include "providers/database/postgres/pg_handles_internal.h"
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

// Every row of `sql` on `conn`, read in single-row mode and decoded as it arrives, so the
// undecoded rows of the whole result are never held at once (only those needing the server's
// text). Throws PgClientFailure with the server's error once the connection is drained, and the
// AppError of `caps` when the reply goes past them (the statement cancelled and drained).
// `origins` tells how far the columns' table OIDs are to be trusted (PgRowDecoder).
QueryResult pg_read_all(PgConnection& conn, const std::string& sql, const PgBoundParams& params,
                        PgReplyCaps caps, PgColumnOrigins origins);

}  // namespace quillmere
