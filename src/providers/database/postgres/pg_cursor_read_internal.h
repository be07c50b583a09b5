#pragma once

#include <functional>
#include <string>

#include "providers/database/postgres/pg_bind.h"
#include "providers/database/postgres/pg_connection_internal.h"
#include "providers/database/postgres/pg_handles_internal.h"

namespace quillmere {

// What a read through a cursor does with its batches of rows.
struct PgBatchHandler {
  // The first batch, with the connection idle. Answers whether every batch must be handled
  // with the connection idle (its cells asked of the server); the next batch is otherwise asked
  // for before the one at hand is handled.
  std::function<bool(const PGresult*)> first;
  // Every batch in order, the first one included.
  std::function<void(const PGresult*)> each;
  // The rows the next batch may hold after `read` rows, where the batches must end where the
  // reader's own pieces do (a stream's chunks, each delivered before a later row can fail); at
  // most a few thousand. When empty the first batch is small and each later one holds about a
  // megabyte of cells.
  std::function<std::size_t(std::size_t read)> rows;
};

// Reads `sql`, one query that changes no data, through a NO SCROLL cursor, so that a FETCH of
// many rows is one result where libpq's single-row mode makes one per row. The cursor lives in
// the open transaction under a savepoint, else in a transaction of its own, and goes with the
// read. The first FETCH leaves with the DECLARE (one round trip); each later one leaves before
// the batch before it is handled, so the server reads on meanwhile.
//
// Answers false, nothing of `sql` having run and the connection as it was, when the read is to
// take the plain road: the server does not declare it (SELECT ... INTO, a text that does not
// parse), the transaction has failed already, or the session has a time limit, which a cursor
// would apply to each FETCH and each pause between two rather than to the whole statement.
// A failing FETCH throws PgClientFailure with the server's error, as the statement itself would
// fail; inside the open transaction it fails that transaction, as the statement would. Anything
// else that ends the read early (a throw from `handler`) undoes the cursor and leaves the
// connection idle, an open transaction as it was before the read.
bool pg_read_through_cursor(PgConnection& conn, const std::string& sql, const PgBoundParams& params,
                            const PgBatchHandler& handler);

}  // namespace quillmere
