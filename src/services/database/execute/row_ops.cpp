#include "services/database/execute/row_ops.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <thread>

#include "domain/database/stream_column_forms.h"
#include "providers/database/runtime/column_registry.h"
#include "providers/database/runtime/execution_bookkeeping.h"
#include "providers/database/runtime/pool_provider.h"
#include "providers/database/runtime/provider_lease.h"
#include "providers/database/runtime/result_enrichment.h"
#include "providers/database/runtime/result_text.h"
#include "repositories/settings/settings_lookup.h"
#include "services/database/connection_loss.h"
#include "services/database/database_service.h"
#include "services/database/execute/chunk_queue.h"
#include "services/database/execute/read_window.h"
#include "services/database/execute/statement_text_check.h"
#include "support/error/app_error_format.h"
#include "support/sql/statement_recogniser.h"

namespace quillmere {
namespace {

constexpr std::size_t kChunkSize = 500;
// Chunks a slow front end may leave unsent before the provider waits.
constexpr std::size_t kQueuedChunks = 4;

struct Preparation {
  bool has_row_limit = false;
  // A single plain query the execute path would read whole (no row window): the fallback would
  // hold every row and hand them over in one piece, so the provider streams it instead.
  bool read_whole = false;
  bool supports_streaming = false;
  SqlDialect dialect = SqlDialect::None;
  bool in_transaction = false;
};

bool streaming_enabled(Storage& storage) {
  try {
    auto setting = settings_get_value(storage, "open_table.streaming_enabled");
    return !setting || setting->value != "false";
  } catch (const AppError&) {
    return true;
  }
}

// Whether the execute path would read the statement whole: one plain SQL query that gets no row
// window. Values stay on the execute path, which types them by the table's columns.
bool reads_whole(DatabaseService& service, const std::optional<StatementFacts>& facts,
                 const ExecuteOptions& options, SqlDialect dialect) {
  if (!facts || !options.params.empty()) return false;
  const LimitInspection& inspection = facts->limit;
  if (facts->classification.kind != StatementKind::Read || !inspection.is_single_read_query ||
      inspection.writes_data)
    return false;
  return !read_window_limit(options, service.auto_limit_preference(), *facts, dialect);
}

// The fallback is tracked like the streaming way: the provider gets the query id, so a cancel
// stops it on the server, and a cancel that came while it waited for the connection keeps it
// from starting.
void run_fallback(DatabaseService& service, const std::string& connection_id, const std::string& sql,
                  ExecuteOptions options, const QueryId& query_id, RowStreamSink& sink,
                  const std::optional<CancelToken>& stop) {
  const auto started = std::chrono::steady_clock::now();
  options.query_id = query_id;
  options.tracked = true;
  QueryResult result = service.execute_with_open_table_timing(
      connection_id, sql, options, ExecuteControl{nullptr, stop ? &*stop : nullptr});
  sink.send_meta(result.columns, 0, 0, std::nullopt, result.auto_limit_applied);
  const std::uint64_t streamed = result.rows.size();
  sink.send_rows(std::move(result.rows), std::move(result.row_keys));
  sink.send_done(streamed, static_cast<std::uint64_t>(
                               whole_milliseconds(std::chrono::steady_clock::now() - started).count()));
}

// The provider side: streams into the queue and closes it, whatever the outcome.
std::exception_ptr produce(DatabaseService& service, const std::string& connection_id, const std::string& sql,
                           const ExecuteOptions& options, std::optional<QueryId> query_id,
                           const std::optional<CancelToken>& stop, ChunkQueue& queue) {
  std::exception_ptr outcome;
  try {
    ProviderHandle handle = pool_get_provider(service.pool(), connection_id);
    std::vector<Json> values;
    for (const QueryParamInput& param : options.params) values.push_back(param.value);
    ParamList params = convert_query_params(std::move(values));
    const ChunkCallback on_chunk = [&](QueryResult chunk) {
      if (!queue.push(std::move(chunk))) throw AppError::from_kind(AppErrorKind::QUERY_002);
    };
    // Cancelled while it waits for the connection: it never starts.
    ProviderLease provider = lease_provider(
        handle, LeaseTerms{CallClass::UserStatement, stop ? &*stop : nullptr, std::nullopt, true});
    provider->execute_open_table_stream(sql, std::move(params), kChunkSize, on_chunk, query_id);
  } catch (...) {
    outcome = std::current_exception();
  }
  queue.close_writer();
  return outcome;
}

std::string error_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const AppError& failure) {
    return app_error_fmt(failure);
  } catch (const std::exception& failure) {
    return failure.what();
  }
}

}  // namespace

void open_table_stream(DatabaseService& service, const std::string& connection_id, const std::string& sql,
                       const ExecuteOptions& options, const QueryId& query_id, RowStreamSink& sink,
                       const std::optional<CancelToken>& stop) {
  ProviderHandle handle = pool_get_provider(service.pool(), connection_id);
  Preparation prepared;
  std::optional<StatementFacts> facts;
  {
    ProviderLease provider = lease_provider(
        handle, LeaseTerms{CallClass::UserStatement, stop ? &*stop : nullptr, std::nullopt, true});
    refuse_nul_in_statement(sql, provider->sql_dialect());
    if (!provider->classify_statement(sql).is_read_only) {
      throw AppError(AppErrorKind::RES_003, "Open-table streaming is only allowed for read-only statements");
    }
    prepared.has_row_limit = provider->has_row_limit(sql);
    prepared.supports_streaming = provider->supports_open_table_streaming();
    prepared.dialect = provider->sql_dialect();
    if (prepared.dialect != SqlDialect::None)
      facts = provider->statement_facts(sql, recognise_sql(sql, prepared.dialect));
    if (options.table_context) prepared.in_transaction = provider.pinned();
  }
  // The settings are read after the provider is let go.
  prepared.read_whole = reads_whole(service, facts, options, prepared.dialect);
  if (!prepared.supports_streaming || !streaming_enabled(service.storage()) ||
      !(prepared.has_row_limit || prepared.read_whole)) {
    return run_fallback(service, connection_id, sql, options, query_id, sink, stop);
  }

  // The descriptors are loaded before the stream holds the provider: a load that needs the
  // provider's lock must never wait behind a stream that waits for its reader.
  std::optional<TableContext> context;
  std::optional<TableMetadata> metadata;
  if (options.table_context) {
    context = TableContext{options.table_context->database, options.table_context->table,
                           prepared.in_transaction ? std::make_shared<MetadataLoadScope>() : nullptr};
    column_registry_register_source(service.registry(), service.pool_ptr(), connection_id);
    metadata = column_registry_get_or_load(service.registry(), connection_id, *context, false).metadata;
  }

  const auto started = std::chrono::steady_clock::now();
  auto queue = std::make_shared<ChunkQueue>(kQueuedChunks);
  if (stop)
    stop->on_fire([weak = std::weak_ptr<ChunkQueue>(queue)] {
      if (auto held = weak.lock()) held->close_reader();
    });
  std::exception_ptr provider_error;
  std::thread provider_side(
      [&] { provider_error = produce(service, connection_id, sql, options, query_id, stop, *queue); });

  std::exception_ptr forward_error;
  std::uint64_t forwarded = 0;
  std::optional<std::vector<ResultColumn>> columns;
  std::vector<ResultColumn> first_columns;  // as the provider gave them, before any enrichment
  try {
    while (std::optional<QueryResult> chunk = queue->pop()) {
      if (columns) require_first_chunk_forms(first_columns, chunk->columns, forwarded);
      if (!columns) {
        first_columns = chunk->columns;
        columns = chunk->columns;
        if (context && metadata) {
          ResolvedSourceTable source = resolve_result_source_table(
              *metadata, *columns, sql, prepared.dialect, service.registry(), connection_id, *context);
          if (source.metadata.descriptors) {
            enrich_result_columns(*columns, *source.metadata.descriptors, source.metadata.primary_key.get());
          }
        }
        sink.send_meta(*columns, 0, 0, std::nullopt, std::nullopt);
      }
      RowKeys keys = compute_row_keys(chunk->rows, forwarded, *columns);
      forwarded += chunk->rows.size();
      sink.send_rows(std::move(chunk->rows), std::move(keys));
    }
  } catch (...) {
    forward_error = std::current_exception();
  }
  const bool whole = !forward_error && queue->reader_saw_end();
  queue->close_reader();
  provider_side.join();
  // A cancel that came after the last chunk was handed on changes nothing: the stream is done.
  if (stop && stop->fired() && !(whole && !provider_error))
    throw AppError::from_kind(AppErrorKind::QUERY_002);

  const auto elapsed = whole_milliseconds(std::chrono::steady_clock::now() - started);
  const std::exception_ptr failure = forward_error ? forward_error : provider_error;
  service.record_execution(connection_id, sql, elapsed,
                           failure ? std::nullopt : std::optional<std::uint64_t>(forwarded),
                           failure ? std::optional<std::string>(error_text(failure)) : std::nullopt,
                           options.save_to_history, options.tab_id);
  // A forwarding failure closes the queue, and the provider then fails only because it did: the
  // forwarding failure is what the caller must see.
  if (forward_error) std::rethrow_exception(forward_error);
  if (provider_error) {
    try {
      std::rethrow_exception(provider_error);
    } catch (const AppError& error) {
      throw probe_on_connection_error(service.pool(), connection_id, error);
    }
  }
  if (!columns) sink.send_meta({}, 0, 0, std::nullopt, std::nullopt);
  sink.send_done(forwarded, static_cast<std::uint64_t>(elapsed.count()));
}

}  // namespace quillmere
