/*
 * Runs read queries and passes their rows to a callback in batches while the reply is still
 * arriving. Both public entry points lead to stream_read, which binds the parameters, registers
 * the query as running and picks one of two roads: a line format fed to ClickHouseStreamReader, or
 * JSONCompact. The second is taken at once when the statement or the transport calls for it, and
 * otherwise after the server refuses the settings of the first. The transport remembers such a
 * refusal, so later reads skip the failed attempt.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "domain/database/query_result.h"
#include "providers/database/clickhouse/provider/byte_exact_read.h"
#include "providers/database/clickhouse/provider/clickhouse_errors.h"
#include "providers/database/clickhouse/provider/clickhouse_provider.h"
#include "providers/database/clickhouse/provider/http.h"
#include "providers/database/clickhouse/provider/json_cells.h"
#include "providers/database/clickhouse/provider/mutations.h"
#include "providers/database/clickhouse/provider/result_decode.h"
#include "providers/database/clickhouse/provider/running_queries.h"
#include "providers/database/clickhouse/provider/stream_reader.h"
#include "providers/database/clickhouse/provider/stream_rules.h"
#include "providers/database/runtime/row_batcher.h"

namespace quillmere {
namespace {

// Accepts tab and printable ASCII from 0x20 to 0x7e. Bytes above that fail whether char is signed
// or not, and an empty value passes.
bool readable(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7f); });
}

bool is_identity(std::string_view value) {
  static constexpr std::string_view kIdentity = "identity";
  // The lengths are compared first because this form of std::equal would otherwise read past the
  // end of kIdentity for a longer value.
  return value.size() == kIdentity.size() &&
         std::equal(value.begin(), value.end(), kIdentity.begin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// The line reader needs the body as the server wrote it; this client never asks for a coding.
void require_plain_body(const HttpResponseHead& head) {
  for (const HttpHeader& header : head.headers) {
    std::string name = header.name;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // "gzip" is refused and "Identity" passes. A value with unprintable bytes is skipped, so it
    // does not end up in the error message.
    if (name != "content-encoding" || !readable(header.value) || is_identity(header.value)) continue;
    throw AppError(AppErrorKind::QUERY_001,
                   fmt::format("ClickHouse sent a compressed stream body ({}); the stream reader needs it "
                               "uncompressed",
                               header.value));
  }
}

}  // namespace

void ClickHouseProvider::execute_read_streaming(const std::string& query, ParamList params,
                                                std::size_t chunk_size, const ChunkCallback& on_chunk,
                                                const std::optional<QueryId>& query_id) {
  stream_read(query, params, chunk_size, on_chunk, query_id, true);
}

void ClickHouseProvider::execute_open_table_stream(const std::string& query, ParamList params,
                                                   std::size_t chunk_size, const ChunkCallback& on_chunk,
                                                   const std::optional<QueryId>& query_id) {
  // Differs from execute_read_streaming only in passing false for row_keys, which stream_read
  // gives to whichever reader it uses.
  stream_read(query, params, chunk_size, on_chunk, query_id, false);
}

void ClickHouseProvider::stream_read(const std::string& query, const ParamList& params,
                                     std::size_t chunk_size, const ChunkCallback& on_chunk,
                                     const std::optional<QueryId>& query_id, bool row_keys) {
  const std::string bound = bind_placeholders(query, params);
  const auto transport = require_transport();
  // One id serves both the registration in running_ and the requests on either road, so the
  // registered query is the one the server knows.
  const QueryId sent_as = server_query_id(query_id);
  const ClickHouseRunningQueryGuard running(running_, sent_as, transport);

  // The JSONCompact road, for servers without the line format (18.16) and statements that name
  // their own format: the body is read as it arrives and handed over in growing batches. Such a
  // server's JSON carries no bytes that are not UTF-8, so a result with strings is read through
  // hex() (the line format of newer servers passes them as they are).
  const auto aborted = running.aborted();
  const auto read_compact = [&](bool settings_were_refused) {
    // Declared outside read_with so that the retry decision below can see how far the failed
    // attempt got.
    bool started = false;  // a row or the columns were read
    const auto read_with = [&](const ClickHouseByteRead* byte_read) {
      RowBatcher batcher = row_batcher_new(chunk_size);
      std::uint64_t rows_sent = 0;
      // Optional because hand_over refers to the target while the target's own callback calls
      // hand_over; one of them has to be filled in later.
      std::optional<ClickHouseResultTarget> target;
      const auto hand_over = [&](ResultRows rows) {
        started = true;
        QueryResult result = target->batch(std::move(rows), rows_sent);
        // Added after the batch is built and before it is moved away, so each batch receives the
        // count of rows before it: after batches of 100 and 200 rows, the third gets 300.
        rows_sent += result.total_rows;
        on_chunk(std::move(result));
      };
      target.emplace(
          batcher.rows,
          [&] {
            if (auto full = row_batcher_push(batcher)) hand_over(std::move(*full));
          },
          byte_read, row_keys);
      try {
        post_json_compact(
            *transport,
            with_statement_settings(ClickHouseRequest{byte_read ? byte_read->sql : bound, "JSONCompact",
                                                      sent_as, statement_read_settings(*transport)}),
            *target, ClickHouseReadOptions{aborted, false, true});
      } catch (const AppError&) {
        // Columns that have arrived count as a start even if no batch was handed over yet, which
        // rules out a second attempt.
        started = started || target->has_columns();
        throw;
      }
      // Hands over the remainder even when it is empty, so a successful read without rows still
      // calls on_chunk once.
      hand_over(std::move(batcher.rows));
    };
    const std::optional<ClickHouseByteRead> byte_read =
        plan_byte_read(*transport, bound, with_statement_settings(ClickHouseRequest{}).settings);
    if (!byte_read) {
      read_with(nullptr);
    } else {
      try {
        read_with(&*byte_read);
      } catch (const AppError&) {
        // A wrapped statement the server refused before any row: the statement is read as it
        // is, and reports its own error if it has one.
        if (started || aborted()) throw;
        read_with(nullptr);
      }
    }
    // Reached only when the fallback read succeeded, so a statement that fails on both roads does
    // not mark the transport.
    if (settings_were_refused) transport->streaming_unsupported->store(true);
  };
  if (stream_fallback_wanted(bound) || transport->streaming_unsupported->load()) {
    read_compact(false);
    return;
  }

  ClickHouseStreamReader reader(chunk_size, on_chunk, transport->max_value_bytes, row_keys);
  std::optional<int> refused_status;
  std::string refusal;
  HttpHandlers handlers;
  handlers.on_head = [&](const HttpResponseHead& head) {
    if (!head.is_success()) {
      refused_status = head.status;
      return;
    }
    require_plain_body(head);
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    if (refused_status) {
      // Checked before appending, so the stored text stays within the cap and the subtraction
      // cannot wrap. With a cap of 100 and 90 bytes held, a chunk of 10 fits and one of 11 throws.
      if (chunk.size() > transport->max_result_bytes - refusal.size())
        throw clickhouse_reply_cap_error(transport->max_result_bytes);
      refusal.append(chunk);
    } else {
      reader.feed(chunk);
    }
  };
  const HttpRequest request = clickhouse_http_request(
      *transport, with_statement_settings(ClickHouseRequest{
                      bound, "JSONCompactEachRowWithNamesAndTypes", sent_as,
                      merge_settings(stream_settings(), statement_read_settings(*transport))}));
  try {
    clickhouse_send(*transport, request, std::move(handlers), aborted);
  } catch (const HttpError& error) {
    // Separates a request that got no response, a refusal whose error text broke off, and a result
    // cut short. In the last case on_chunk may already have received rows.
    if (!error.response_started()) throw clickhouse_request_error(error.what());
    if (refused_status) throw clickhouse_read_error(error.what());
    throw AppError(AppErrorKind::QUERY_001,
                   fmt::format("ClickHouse stream ended before the result was complete: {}", error.what()));
  }
  if (refused_status) {
    // The refused body went to refusal and not to the reader, so on_chunk has seen nothing and the
    // statement can be read again without duplicating rows.
    if (!settings_refused(refusal)) throw clickhouse_status_error(*refused_status, refusal);
    read_compact(true);
    return;
  }
  reader.finish();
}

}  // namespace quillmere
