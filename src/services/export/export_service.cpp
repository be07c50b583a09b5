/*
 * Runs a query export from the statement to the finished file and lets a cancel end it at any
 * stage. An export is first admitted, which fixes which cancels concern it, then its statement is
 * registered with the tracker while chunks flow from the provider to a writer on a second thread.
 * The writer fills a staged file, which is moved over the target only after the stream, the last
 * cancel check and the writer's finish have succeeded. Admissions and the cancel count share one
 * mutex, the list of running statements has another, and the two are not held together.
 */
#include "services/export/export_service.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>

#include "domain/database/query_result.h"
#include "domain/database/stream_column_forms.h"
#include "providers/database/runtime/query_tracker.h"
#include "services/database/connection_db_type_name.h"
#include "services/database/database_service.h"
#include "services/database/execute/query_chunks.h"
#include "services/database/sql_literals.h"
#include "services/export/chunk_write_ahead.h"
#include "services/export/export_path.h"
#include "services/export/export_writer.h"
#include "services/export/open_export_writer.h"
#include "support/crypto/uuid.h"
#include "support/error/app_error.h"
#include "support/sql/quoting.h"

namespace quillmere {
namespace {

constexpr const char* kQueryTableName = "query_result";

}  // namespace

ExportService::ExportService(std::shared_ptr<DatabaseService> database, std::shared_ptr<QueryTracker> tracker)
    : database_(std::move(database)), tracker_(std::move(tracker)) {}

// The count is read and the admission listed under one lock, so a cancel falls wholly before or
// after. With 2 cancels so far, cancels_before is 2 and the third cancel stops this export; one
// admitted after it starts from 3 and is unaffected. The list holds weak pointers, so ended
// exports drop out at the next admission.
ExportService::Admission ExportService::admit() {
  auto admission = std::make_shared<ExportAdmission>();
  std::lock_guard lock(admitted_mutex_);
  admission->cancels_before = cancels_.load();
  std::erase_if(admitted_, [](const std::weak_ptr<ExportAdmission>& entry) { return entry.expired(); });
  admitted_.push_back(admission);
  return admission;
}

std::uint64_t ExportService::note_cancel() {
  std::lock_guard lock(admitted_mutex_);
  return ++cancels_;
}

// The count alone is enough to stop an export: it rises in note_cancel, before cancel has reached
// the admission's own flag.
bool ExportService::stopped(const ExportAdmission& admission) const {
  return admission.stop.load() || cancels_.load() > admission.cancels_before;
}

// An admission made earlier by the caller keeps its older count, so a cancel that came between
// admitting and starting ends the export here.
ExportService::Admission ExportService::start(Admission admission) {
  if (!admission) admission = admit();
  throw_if_cancelled(*admission, nullptr);
  return admission;
}

std::optional<CancelReport> ExportService::cancel(std::optional<std::uint64_t> ticket) {
  // note_cancel locks admitted_mutex_ itself, so it has to run before the lock below. A ticket
  // taken earlier spares exports admitted since: ticket 3 stops those with cancels_before of 2 or
  // less.
  const std::uint64_t own = ticket ? *ticket : note_cancel();
  {
    std::lock_guard lock(admitted_mutex_);
    for (const std::weak_ptr<ExportAdmission>& entry : admitted_) {
      if (const Admission admission = entry.lock(); admission && admission->cancels_before < own) {
        admission->stop.store(true);
        admission->stopped.fire();
      }
    }
  }
  std::vector<QueryId> earlier;
  {
    std::lock_guard lock(running_mutex_);
    // The last entry is left out because current_query_ holds it and the final call cancels it,
    // giving the report to return. The ids are copied so that running_mutex_ is free while the
    // tracker is called. The stop flags were set before this list is read, and run_tracked lists a
    // statement before checking them, so a statement cannot slip between the two.
    if (!running_.empty()) earlier.assign(running_.begin(), running_.end() - 1);
  }
  for (const QueryId& query_id : earlier) cancel_query(*tracker_, query_id);
  return tracker_cancel_by_id(*tracker_, current_query_);
}

void ExportService::throw_if_cancelled(const ExportAdmission& admission, const CancelToken* token) const {
  if (stopped(admission) || (token && token->fired())) throw AppError::from_kind(AppErrorKind::QUERY_002);
}

void ExportService::run_tracked(const std::string& connection_id, const std::string& sql,
                                const ExportAdmission& admission,
                                const std::function<void(const QueryId&, const CancelToken&)>& run) {
  const QueryId query_id = random_uuid_v4();
  const CancelToken token = tracker_register_query(*tracker_, sql, query_id, connection_id, std::nullopt);
  {
    std::lock_guard lock(running_mutex_);
    // The list and current_query_ change under the same lock, which keeps current_query_ equal to
    // the last entry.
    running_.push_back(query_id);
    current_query_.set(query_id);
  }
  std::exception_ptr failure;
  // A cancel that arrived before the statement was listed may have found nothing to stop: the
  // statement then does not start (one arriving after this check finds it listed).
  if (!stopped(admission)) {
    try {
      run(query_id, token);
    } catch (...) {
      // Held back so that the statement is unlisted and unregistered on every outcome of the run
      // before the error goes on.
      failure = std::current_exception();
    }
  }
  {
    std::lock_guard lock(running_mutex_);
    running_.erase(std::find(running_.begin(), running_.end(), query_id));
    // With A and B running, the end of B makes A current again, while the end of A leaves B in
    // place.
    current_query_.set(running_.empty() ? std::nullopt : std::optional<QueryId>(running_.back()));
  }
  tracker_unregister_query(*tracker_, query_id, token);
  // A statement the cancel stopped fails with the server's own error ("canceling statement due
  // to user request"): once the cancel came, a run that did not complete answers the cancel. A
  // cancel that came while the last rows were written still ends the export.
  throw_if_cancelled(admission, &token);
  if (failure) std::rethrow_exception(failure);
}

void ExportService::stream_to_file(const std::string& connection_id, const std::string& sql,
                                   const std::filesystem::path& target, const OpenWriter& open_writer,
                                   const ChunkDone& chunk_done, const ExportAdmission& admission) {
  // Everything is written to the staged path; an exception before the commit leaves the target as
  // it was.
  StagedOutput staged = staged_export_file(target);
  std::unique_ptr<ExportWriter> writer;
  run_tracked(connection_id, sql, admission, [&](const QueryId& query_id, const CancelToken& token) {
    std::uint64_t rows_exported = 0;
    std::vector<ResultColumn> first_columns;
    // The file is written on a thread of its own while the provider reads the next chunks.
    ChunkWriteAhead ahead([&](QueryResult& chunk) {
      throw_if_cancelled(admission, &token);
      if (!writer) {
        writer = open_writer(chunk.columns, staged.path(), true);
        first_columns = chunk.columns;
      } else if (!writer->writes_each_chunks_forms()) {
        // For writers that do not write each chunk's own forms, later chunks are held to the first
        // chunk's columns. rows_exported is still the count before this chunk.
        require_first_chunk_forms(first_columns, chunk.columns, rows_exported);
      }
      // A writer may return early without an error once the flag is set, as the Excel one does.
      // The check at the end of run_tracked then throws, so the shortened file is not committed.
      writer->write_rows(admission.stop, chunk.columns, chunk.rows);
      rows_exported += chunk.rows.size();
      if (chunk_done) chunk_done(rows_exported);
    });
    stream_query_chunks(
        *database_, connection_id, sql,
        [&](QueryResult chunk) {
          throw_if_cancelled(admission, &token);
          ahead.hand_over(std::move(chunk));
        },
        query_id, &token);
    // Ends the write-ahead while the variables its callback refers to still exist, and before this
    // thread uses the writer itself.
    ahead.finish();
  });
  // A stream that delivered no chunk still produces a file, opened without columns.
  if (!writer) writer = open_writer({}, staged.path(), false);
  writer->finish();
  commit_staged_export(staged);
}

void ExportService::export_query(const QueryExportRequest& request, const ExportProgressCallback& progress,
                                 Admission admission) {
  // The statement is not logged: its text may hold secrets.
  spdlog::info("export_query connection_id={} format={} file_path={}", request.connection_id,
               export_format_name(request.format), request.file_path);
  const Admission stop = start(std::move(admission));
  std::string engine;
  try {
    // The lookup can be ended by a cancel through the admission's token. Its AppError is swallowed
    // below like any other, which is why the cancel check is repeated right after.
    engine = connection_db_type_name(database_->pool(), request.connection_id, &stop->stopped);
  } catch (const AppError&) {
    // Without the engine's name the export still runs, in the generic style.
  }
  throw_if_cancelled(*stop, nullptr);
  // Done before the statement runs, so an unusable path fails without any work on the server.
  prepare_export_path(request.file_path);
  if (progress) progress({0, 0, kQueryTableName});

  WriterSetup setup;
  setup.format = request.format;
  const SqlStyle style = export_dialect_for_type_name(engine);
  // Uses "query_result" when the request names no table. An empty engine name, left by a failed
  // lookup, goes through the same three style functions.
  setup.sql =
      SqlTarget{quote_qualified_name(style, std::nullopt, request.sql_table_name.value_or(kQueryTableName)),
                style, export_literal_style_for_type_name(engine), export_sql_dialect_for_type_name(engine)};
  stream_to_file(
      request.connection_id, request.query, request.file_path,
      [&](const std::vector<ResultColumn>& columns, const std::filesystem::path& path, bool had_chunk) {
        // Works on a copy, leaving the shared setup without CSV options.
        WriterSetup opened = setup;
        // The file of a stream without rows is written with the CSV defaults.
        if (had_chunk) opened.csv_options = request.csv_options;
        return open_export_writer(opened, path, columns);
      },
      [&](std::uint64_t rows_exported) {
        if (progress) progress({rows_exported, rows_exported, kQueryTableName});
      },
      *stop);
}

}  // namespace quillmere
