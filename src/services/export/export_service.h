#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "domain/database/cancel_report.h"
#include "domain/database/result_column.h"
#include "domain/events/export_progress.h"
#include "providers/database/runtime/cancel_token.h"
#include "providers/database/runtime/query_id_slot.h"
#include "services/export/export_requests.h"

namespace quillmere {

class DatabaseService;
class ExportWriter;
class QueryTracker;

// Writes query results, tables and databases to files. Every export writes a hidden file beside
// its target and moves it into place only when it succeeded, so a failed or cancelled export
// leaves the target as it was. An export is admitted when its request arrives; a cancel stops
// every export admitted before it, running or still to start, and none admitted after it. Cancel
// also stops their statements through the query tracker, and reports on the current export
// query, the most recently started statement still running. Thread-safe; every operation blocks
// and throws AppError; a cancel seen at any point ends an export with QUERY_002 (or the
// provider's own cancel error when the server stopped the statement first).
class ExportService {
 public:
  // One export's place in the order of arrival: a cancel that arrived after it stops it.
  struct ExportAdmission {
    std::atomic<bool> stop{false};     // set by the cancel's run; what the writers watch
    std::uint64_t cancels_before = 0;  // cancels arrived when this export did
    // Fired with `stop`: ends the export's waits for a busy connection.
    CancelToken stopped;
  };
  using Admission = std::shared_ptr<ExportAdmission>;

  ExportService(std::shared_ptr<DatabaseService> database, std::shared_ptr<QueryTracker> tracker);

  // Admits an export whose request has arrived. Each export below given no admission is admitted
  // when it is called.
  Admission admit();
  // Notes a cancel's arrival, which stops every export admitted before it even before the
  // cancel runs; answers the cancel's ticket for cancel.
  std::uint64_t note_cancel();

  // The statement's rows, as the provider streams them; progress is reported as
  // {rowsExported: n, totalRows: n, tableName: "query_result"}, 0/0 first.
  void export_query(const QueryExportRequest& request, const ExportProgressCallback& progress,
                    Admission admission = nullptr);
  // One table; progress carries the table's name and the engine's row estimate as the total.
  void export_table(const TableExportRequest& request, const ExportProgressCallback& progress,
                    Admission admission = nullptr);
  // The tables one after another; the first failure ends the list, files written before it stay.
  void export_tables(const std::vector<TableExportRequest>& requests, const ExportProgressCallback& progress,
                     Admission admission = nullptr);
  // The tables and views of a database as INSERT statements in one SQL file.
  void export_database(const DatabaseExportRequest& request, Admission admission = nullptr);

  // Stops every export admitted before the cancel of `ticket` (one noted now when none) and
  // cancels every running export statement: the report of the current export query, or none
  // when no export statement is running.
  std::optional<CancelReport> cancel(std::optional<std::uint64_t> ticket = std::nullopt);

 private:
  // Opens the writer for the stream's columns (none when the stream brought no chunk).
  using OpenWriter = std::function<std::unique_ptr<ExportWriter>(
      const std::vector<ResultColumn>& columns, const std::filesystem::path& path, bool had_chunk)>;
  // Told the running row count after each chunk.
  using ChunkDone = std::function<void(std::uint64_t rows_exported)>;

  // The admission an export runs under: the one given, or a new one; QUERY_002 when a cancel
  // came before it started.
  Admission start(Admission admission);
  void export_table_inner(const TableExportRequest& request, const ExportProgressCallback& progress,
                          const ExportAdmission& admission);
  // The stream of one statement into a staged file moved over `target` on success.
  void stream_to_file(const std::string& connection_id, const std::string& sql,
                      const std::filesystem::path& target, const OpenWriter& open_writer,
                      const ChunkDone& chunk_done, const ExportAdmission& admission);
  // Registers the statement under a new query id as the current export query for `run`'s length.
  // Once a cancel came, a run that failed or is still to be finished answers QUERY_002.
  void run_tracked(const std::string& connection_id, const std::string& sql, const ExportAdmission& admission,
                   const std::function<void(const QueryId& query_id, const CancelToken& token)>& run);
  // Whether a cancel arrived after the export did.
  bool stopped(const ExportAdmission& admission) const;
  // Throws QUERY_002 once the export is stopped or the tracker cancelled the statement.
  void throw_if_cancelled(const ExportAdmission& admission, const CancelToken* token) const;

  const std::shared_ptr<DatabaseService> database_;
  const std::shared_ptr<QueryTracker> tracker_;
  std::atomic<std::uint64_t> cancels_{0};  // cancels arrived so far
  std::mutex admitted_mutex_;              // guards admitted_
  // The exports admitted and not yet ended.
  std::vector<std::weak_ptr<ExportAdmission>> admitted_;
  // The last of running_, or none: the statement cancel reports on.
  QueryIdSlot current_query_;
  std::mutex running_mutex_;  // guards running_
  // Export statements now running, oldest first: an export that ends gives the slot back to the
  // one started before it, so a cancel still reaches an export that outlived a later one.
  std::vector<QueryId> running_;
};

}  // namespace quillmere
