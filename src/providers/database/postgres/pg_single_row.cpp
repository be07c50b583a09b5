#include <new>
#include <optional>

#include "providers/database/postgres/pg_client_error.h"
#include "providers/database/postgres/pg_client_error_internal.h"
#include "providers/database/postgres/pg_decode_internal.h"
#include "providers/database/postgres/pg_single_row_internal.h"

namespace quillmere {

void pg_hold_row(PgResultPtr& held, const PGresult* row) {
  if (!held) held.reset(PQcopyResult(row, PG_COPYRES_ATTRS));
  if (!held) throw std::bad_alloc();
  const int at = PQntuples(held.get());
  for (int column = 0; column < PQnfields(row); ++column) {
    const bool null = PQgetisnull(row, 0, column) != 0;
    if (PQsetvalue(held.get(), at, column, null ? nullptr : PQgetvalue(row, 0, column),
                   null ? -1 : PQgetlength(row, 0, column)) != 1) {
      throw std::bad_alloc();
    }
  }
}

QueryResult pg_read_all(PgConnection& conn, const std::string& sql, const PgBoundParams& params,
                        PgReplyCaps caps, PgColumnOrigins origins) {
  // Nothing is in flight when the send itself fails (a statement that does not prepare).
  const bool described = conn.send_single_row(sql, params);
  PgSingleRowDrain drain(conn);
  std::optional<PgRowDecoder> decoder;
  PgReplyBudget budget(caps);
  ResultRows rows;
  // Rows that can be decoded only once the statement is done: all of them when its types are
  // still to be looked up, else those needing the server's text.
  PgResultPtr held;
  PgResultPtr last;
  for (;;) {
    PgResultPtr result = conn.next_result();
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_SINGLE_TUPLE) {
      budget.add_row(result.get(), 0);
      if (described && !decoder) decoder.emplace(result.get(), &conn.types(), origins);
      if (!described || decoder->needs_server_texts()) {
        pg_hold_row(held, result.get());
      } else {
        decoder->decode_row(result.get(), 0, rows);
      }
      continue;
    }
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
      last = std::move(result);
      break;
    }
    const PgClientError error = pg_error_from_result(result.get(), conn.raw());
    drain.finished();
    conn.drain();
    throw PgClientFailure(error);
  }
  while (PgResultPtr rest = conn.next_result()) {
  }
  drain.finished();
  // A statement without rows still names its columns in its last result.
  const PGresult* columns = held ? held.get() : last.get();
  if (!described) conn.learn_types(columns);
  if (!decoder) decoder.emplace(columns, &conn.types(), origins);
  if (held) {
    decoder->ask_server_texts(conn, held.get());
    for (int row = 0; row < PQntuples(held.get()); ++row) decoder->decode_row(held.get(), row, rows);
  }
  return pg_result_from_rows(decoder->columns(), std::move(rows));
}

}  // namespace quillmere
