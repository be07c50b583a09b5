/*
 * Reads all rows of a statement into a QueryResult by one of three roads: a single whole result,
 * batches through a cursor, or libpq's single-row mode, which also serves when the cursor road
 * declines. Each road counts rows against the budget before decoding them. Type lookups and
 * requests for server text need an idle connection, so the single-row road sets such rows aside
 * until the statement has ended.
 */
#include <new>
#include <optional>

#include "providers/database/postgres/pg_client_error.h"
#include "providers/database/postgres/pg_client_error_internal.h"
#include "providers/database/postgres/pg_cursor_read_internal.h"
#include "providers/database/postgres/pg_decode_internal.h"
#include "providers/database/postgres/pg_single_row_internal.h"

namespace quillmere {

void pg_hold_row(PgResultPtr& held, const PGresult* row) {
  // Copies the column descriptions only, so the held result starts with no rows.
  if (!held) held.reset(PQcopyResult(row, PG_COPYRES_ATTRS));
  if (!held) throw std::bad_alloc();
  // PQsetvalue appends a row when given an index equal to the row count; the later columns then
  // fill that same row.
  const int at = PQntuples(held.get());
  for (int column = 0; column < PQnfields(row); ++column) {
    const bool null = PQgetisnull(row, 0, column) != 0;
    // Length -1 with a null pointer stores NULL, kept apart from an empty value of length 0.
    if (PQsetvalue(held.get(), at, column, null ? nullptr : PQgetvalue(row, 0, column),
                   null ? -1 : PQgetlength(row, 0, column)) != 1) {
      throw std::bad_alloc();
    }
  }
}

PgRowDecoder pg_batch_decoder(PgConnection& conn, const PGresult* first, PgColumnOrigins origins) {
  conn.learn_types(first);
  if (PQntuples(first) == 0) return PgRowDecoder(first, &conn.types(), origins);
  PgResultPtr row;
  pg_hold_row(row, first);
  return PgRowDecoder(row.get(), &conn.types(), origins);
}

void pg_take_batch(PgConnection& conn, PgRowDecoder& decoder, PgReplyBudget& budget, const PGresult* batch,
                   const std::function<void(const PGresult*, int)>& add_row) {
  const int count = PQntuples(batch);
  // The whole batch is counted before any row is handed on, so one past the caps costs no server
  // request or decoding.
  for (int row = 0; row < count; ++row) budget.add_row(batch, row);
  if (decoder.needs_server_texts()) decoder.ask_server_texts(conn, batch);
  for (int row = 0; row < count; ++row) add_row(batch, row);
}

QueryResult pg_read_all(PgConnection& conn, const std::string& sql, const PgBoundParams& params,
                        PgReplyCaps caps, PgColumnOrigins origins, PgReadRoad road) {
  if (road == PgReadRoad::Whole) {
    const PgResultPtr result = conn.execute_prepared(sql, params);
    PgRowDecoder decoder = pg_batch_decoder(conn, result.get(), origins);
    PgReplyBudget budget(caps);
    ResultRows rows;
    pg_take_batch(conn, decoder, budget, result.get(),
                  [&](const PGresult* whole, int row) { decoder.decode_row(whole, row, rows); });
    return pg_result_from_rows(decoder.columns(), std::move(rows));
  }
  if (road == PgReadRoad::Batched) {
    std::optional<PgRowDecoder> decoder;
    PgReplyBudget budget(caps);
    ResultRows rows;
    const auto decode = [&](const PGresult* batch, int row) { decoder->decode_row(batch, row, rows); };
    // The first callback builds the decoder that the second one uses, so it must run before any
    // batch is taken.
    const bool read = pg_read_through_cursor(
        conn, sql, params,
        {[&](const PGresult* first) {
           decoder.emplace(pg_batch_decoder(conn, first, origins));
           return decoder->needs_server_texts();
         },
         [&](const PGresult* batch) { pg_take_batch(conn, *decoder, budget, batch, decode); }});
    if (read) return pg_result_from_rows(decoder->columns(), std::move(rows));
  }
  // Nothing is in flight when the send itself fails (a statement that does not prepare).
  const bool described = conn.send_single_row(sql, params);
  // Made only after the send succeeded; from here any throw, such as a passed cap, cancels the
  // statement and drains the connection.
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
    // A missing result before the closing status is treated as a failure.
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_SINGLE_TUPLE) {
      budget.add_row(result.get(), 0);
      if (described && !decoder) decoder.emplace(result.get(), &conn.types(), origins);
      // When not described, the decoder is still empty here; the first test keeps it from being
      // dereferenced.
      if (!described || decoder->needs_server_texts()) {
        pg_hold_row(held, result.get());
      } else {
        decoder->decode_row(result.get(), 0, rows);
      }
      continue;
    }
    // Single-row mode ends a successful query with a result of no rows, which still carries the
    // columns.
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
      last = std::move(result);
      break;
    }
    // The error is read before draining, while the result and the connection still describe it.
    const PgClientError error = pg_error_from_result(result.get(), conn.raw());
    drain.finished();
    conn.drain();
    throw PgClientFailure(error);
  }
  // libpq accepts no new command until a null result has been read, and the lookups below send
  // some.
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
