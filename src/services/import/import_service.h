#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "domain/database/cancel_report.h"
#include "domain/database/query_id.h"
#include "providers/database/runtime/cancel_token.h"
#include "providers/database/runtime/query_id_slot.h"
#include "services/import/import_records.h"

namespace quillmere {

class ConnectionPool;
class DatabaseService;
class QueryTracker;
class SessionService;

// Loads CSV, JSON and SQL files into a connection's database, one import at a time across the
// application, and stops the running one on request. Thread-safe: every operation blocks on files
// and provider calls and runs on a task pool thread; cancel() may run on another thread while an
// import runs.
class ImportService {
 public:
  ImportService(std::shared_ptr<ConnectionPool> pool, std::shared_ptr<DatabaseService> database,
                std::shared_ptr<SessionService> sessions, std::shared_ptr<QueryTracker> tracker);

  // By the config's format, without progress; "excel" is RES_003.
  FileImportResult import(const ImportConfig& config);
  // The importers; `progress` (may be null) is called as each one says. IMPORT_006 while another
  // import runs, and the importer's own failures before any row was written.
  FileImportResult import_csv(const ImportProgressCallback* progress, const ImportConfig& config);
  FileImportResult import_json(const ImportProgressCallback* progress, const ImportConfig& config);
  FileImportResult import_sql(const ImportProgressCallback* progress, const ImportConfig& config);

  // Raises the cancel flag and stops the statement the running import has registered; none when
  // it has none. Never throws.
  std::optional<CancelReport> cancel();

  ConnectionPool& pool() const { return *pool_; }
  DatabaseService& database() const { return *database_; }
  const std::shared_ptr<DatabaseService>& database_ptr() const { return database_; }
  SessionService& sessions() const { return *sessions_; }
  QueryTracker& tracker() const { return *tracker_; }
  bool cancel_requested() const { return cancel_requested_.load(); }

 private:
  friend class ImportRun;
  friend class ImportQueryGuard;

  const std::shared_ptr<ConnectionPool> pool_;
  const std::shared_ptr<DatabaseService> database_;
  const std::shared_ptr<SessionService> sessions_;
  const std::shared_ptr<QueryTracker> tracker_;
  std::atomic<bool> running_{false};
  std::atomic<bool> cancel_requested_{false};
  // The query id under which the running import's current statement is tracked.
  QueryIdSlot current_query_;
};

// Holds the service's one-import right for the length of an import: taken by compare-and-swap
// (IMPORT_006 "Another import is still running. Wait for it to finish or stop." when taken),
// which also clears the cancel flag; given back on every path out.
class ImportRun {
 public:
  explicit ImportRun(ImportService& service);
  ~ImportRun();
  ImportRun(const ImportRun&) = delete;
  ImportRun& operator=(const ImportRun&) = delete;

 private:
  ImportService& service_;
};

// One statement of an import registered in the query tracker under a fresh id, which the
// service's current query holds so that cancel() reaches it; both are undone when the guard goes.
class ImportQueryGuard {
 public:
  ImportQueryGuard(ImportService& service, const std::string& connection_id, const std::string& sql);
  ~ImportQueryGuard();
  ImportQueryGuard(const ImportQueryGuard&) = delete;
  ImportQueryGuard& operator=(const ImportQueryGuard&) = delete;

  const QueryId& query_id() const { return query_id_; }
  const CancelToken& cancel_token() const { return cancel_token_; }
  // Fired once the provider-level cancel has returned; for the post-cancel check.
  const std::optional<CancelToken>& done_token() const { return done_token_; }

 private:
  ImportService& service_;
  QueryId query_id_;
  CancelToken cancel_token_;
  std::optional<CancelToken> done_token_;
};

// Milliseconds since `started`, truncated.
std::int64_t import_elapsed_ms(std::chrono::steady_clock::time_point started);

}  // namespace quillmere
