/*
 * Streams the rows of a query to a callback in chunks. execute_read_streaming gets the connection
 * and hands it to stream_on, which reads through a cursor when read_road answers Batched, and in
 * single-row mode otherwise or when the cursor read returns false. Both roads share one decoder,
 * reply budget and add_row, so chunks break at the same rows on either. Success ends with a
 * closing chunk, which may be empty. A failure empties the connection first, then is retried once
 * for a stale plan if no row has gone out, or thrown as a streaming error.
 */
#include <algorithm>
#include <nlohmann/json.hpp>

#include "domain/database/query_result.h"
#include "providers/database/postgres/pg_cancel_target_internal.h"
#include "providers/database/postgres/pg_client_error_internal.h"
#include "providers/database/postgres/pg_connection_internal.h"
#include "providers/database/postgres/pg_cursor_read_internal.h"
#include "providers/database/postgres/pg_decode_internal.h"
#include "providers/database/postgres/pg_pool.h"
#include "providers/database/postgres/pg_running_queries_internal.h"
#include "providers/database/postgres/pg_single_row_internal.h"
#include "providers/database/postgres/pg_transaction_slot_internal.h"
#include "providers/database/postgres/postgres_provider.h"
#include "support/error/query_errors.h"

namespace quillmere {
namespace {

AppError stream_failure(const PgClientError& error) {
  return sql_client_error_to_app_error(query_streaming_error(error.client.message), error.client);
}

// Chunk sizes: 25, then 100, then `chunk_size`, the first two capped by `chunk_size`.
std::size_t threshold_after(std::size_t chunks_delivered, std::size_t chunk_size) {
  // With chunk_size 500 the chunks hold 25, 100, 500, 500 rows; with 60 they hold 25, 60, 60; with
  // 10 each holds 10.
  if (chunks_delivered == 0) return std::min<std::size_t>(chunk_size, 25);
  if (chunks_delivered == 1) return std::min<std::size_t>(chunk_size, 100);
  return chunk_size;
}

// The rows from `read` rows to the end of the chunk they are in.
std::size_t rows_to_chunk_end(std::size_t read, std::size_t chunk_size) {
  // A chunk_size of 0 makes every threshold 0, so add_row sends each row by itself; 1 matches that
  // and keeps the modulo below from dividing by zero.
  if (chunk_size == 0) return 1;
  const std::size_t first = threshold_after(0, chunk_size);
  const std::size_t second = first + threshold_after(1, chunk_size);
  if (read < first) return first - read;
  if (read < second) return second - read;
  // With chunk_size 500, first is 25 and second 125. After 25 rows the answer is 100; after 200 it
  // is 500 - 75 = 425; after 625 it is a full 500. The result is never 0, so the cursor is always
  // asked for at least one row.
  return chunk_size - (read - second) % chunk_size;
}

}  // namespace

void PostgresProvider::stream_on(PgConnection& conn, bool pooled, const std::string& query,
                                 const ParamList& params, std::size_t chunk_size,
                                 const ChunkCallback& on_chunk, const std::optional<QueryId>& query_id) {
  // Lives outside the retry loop, so the query stays registered across both attempts and is
  // unregistered on every way out. It is filled after register_running, so a registration that
  // throws leaves nothing to undo.
  std::optional<PgRunningQueryGuard> unregister;
  if (query_id) {
    register_running(*query_id, conn);
    unregister.emplace(target_->running, *query_id, conn);
  }
  // A stream bounded small gains nothing from a cursor's transaction.
  const bool batched = read_road(query, params) == PgReadRoad::Batched;
  // Allows one retry, and also keeps the second attempt off the cursor.
  bool retried = false;
  for (;;) {
    // Parameters, decoder, buffer, count and budget are made anew for each attempt, so nothing
    // read by a failed one carries over.
    const PgBoundParams bound = pg_bind_params(params);
    PgSingleRowDrain drain(conn);
    std::optional<PgRowDecoder> decoder;
    ResultRows buffer;
    std::size_t delivered = 0;
    PgReplyBudget budget(pg_reply_caps(config_));
    // Needs decoder to be set already; both roads create it from their first result before they
    // call this.
    const auto add_row = [&](const PGresult* result, int row) {
      // Only the first buffer is sized here, capped so that a huge chunk_size doesn't allocate for
      // rows that may not come. Later ones are sized by reserve_like below.
      if (delivered == 0 && buffer.empty())
        buffer.reserve(std::min(chunk_size, ResultRows::kMaxReservedRows), decoder->columns().size());
      decoder->decode_row(result, row, buffer);
      if (buffer.size() >= threshold_after(delivered, chunk_size)) {
        ResultRows next;
        // Must come before the move: next takes its shape from buffer, which is given away on the
        // following line.
        next.reserve_like(buffer, threshold_after(delivered + 1, chunk_size));
        on_chunk(pg_result_from_rows(decoder->columns(), std::move(buffer)));
        buffer = std::move(next);
        budget.released();
        ++delivered;
      }
    };
    PgResultPtr held;
    std::optional<PgClientError> error;
    if (batched && !retried) {
      // True means the cursor read the whole result, so the decoder is set and only the rest of
      // the buffer is left to send. False without an error falls through to the single-row road.
      bool read = false;
      try {
        read = pg_read_through_cursor(
            conn, query, bound,
            {[&](const PGresult* first) {
               decoder.emplace(pg_batch_decoder(conn, first, column_origins(query)));
               return decoder->needs_server_texts();
             },
             [&](const PGresult* batch) { pg_take_batch(conn, *decoder, budget, batch, add_row); },
             // A batch a chunk: a row that fails stops only the chunk it is in, as it would
             // row by row.
             [&](std::size_t read) { return rows_to_chunk_end(read, chunk_size); }});
      } catch (const PgClientFailure& failure) {
        // Kept, not thrown, so a cursor failure goes through the same drain and retry steps as a
        // single-row one.
        error = failure.error();
      }
      if (read) {
        drain.finished();
        // Sent even when the rows ended on a chunk boundary: 125 rows at chunk_size 500 give
        // chunks of 25, 100 and 0.
        on_chunk(pg_result_from_rows(decoder->columns(), std::move(buffer)));
        return;
      }
    }
    if (!error) {
      try {
        conn.send_single_row(query, bound);
      } catch (const PgClientFailure& failure) {
        error = failure.error();
      }
    }
    bool complete = false;
    while (!error && !complete) {
      PgResultPtr result = conn.next_result();
      // A null result before completion counts as fatal, so a stream that breaks off isn't taken
      // for one that ended.
      const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
      if (status == PGRES_SINGLE_TUPLE) {
        budget.add_row(result.get(), 0);
        if (!decoder) decoder.emplace(result.get(), &conn.types(), column_origins(query));
        if (decoder->needs_server_texts()) {
          // Server texts need a statement of their own, which can't run while this one is still
          // sending. The rows are therefore gathered in held, and no chunk goes out until the
          // stream is complete.
          pg_hold_row(held, result.get());
        } else {
          add_row(result.get(), 0);
        }
      } else if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
        complete = true;
      } else {
        error = pg_error_from_result(result.get(), conn.raw());
      }
    }
    if (!error) {
      // libpq accepts a new command only after its results have been read up to null, and
      // ask_server_texts below sends one.
      while (PgResultPtr rest = conn.next_result()) {
      }
      drain.finished();
      if (held) {
        decoder->ask_server_texts(conn, held.get());
        for (int row = 0; row < PQntuples(held.get()); ++row) add_row(held.get(), row);
      }
      // The decoder exists only once a row has arrived; a command that returns none gets an empty
      // column list.
      on_chunk(
          pg_result_from_rows(decoder ? decoder->columns() : std::vector<ResultColumn>{}, std::move(buffer)));
      return;
    }
    // The failed statement's results are read away before anything else runs on the connection.
    drain.finished();
    const bool reusable = conn.drain();
    const PgClientFailure failure(*error);
    // Rerunning is allowed only while the callback has had no chunk and no row is buffered,
    // otherwise rows could arrive twice. It also needs a pooled connection, since PostgreSQL
    // refuses further statements in a transaction after one has failed. recover_stale_plan stands
    // last, so it runs only when all the other conditions hold.
    if (reusable && pooled && delivered == 0 && buffer.empty() && !retried &&
        recover_stale_plan(conn, failure, query, query_id)) {
      retried = true;
      continue;
    }
    throw stream_failure(*error);
  }
}

void PostgresProvider::execute_read_streaming(const std::string& query, ParamList params,
                                              std::size_t chunk_size, const ChunkCallback& on_chunk,
                                              const std::optional<QueryId>& query_id) {
  // Inside a transaction the statement streams on the held connection, which stays locked (and
  // registered for cancel) until the stream ends.
  std::optional<PgWaitingRun> waiting;
  // Made before a connection is asked for, because stream_on registers the query only once it has
  // one. Its abandoned() is handed to the wait below; without a query_id that argument is null.
  if (query_id) waiting.emplace(target_->running, *query_id, pool_waker());
  pg_on_statement_connection(
      PgStatementOrigin::User, *transaction_, target_->busy, [this] { return require_pool(); },
      [](const PgClientFailure& failure) {
        // A server that is gone reads as a lost connection, like the other reads.
        return sql_client_error_to_app_error(
            AppError(AppErrorKind::CONN_001, "Failed to acquire connection for streaming: " + failure.text()),
            failure.client());
      },
      [&](PgConnection& conn, bool pooled) {
        stream_on(conn, pooled, query, params, chunk_size, on_chunk, query_id);
      },
      waiting ? waiting->abandoned() : nullptr);
}

}  // namespace quillmere
