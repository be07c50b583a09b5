/*
 * Runs one import at a time and lets another thread cancel it. Each format's entry point makes the
 * read-only check, claims the service with an ImportRun and passes the work to the row or script
 * importer. ImportQueryGuard registers a statement with the tracker and publishes its id in
 * current_query_, where cancel() finds it. Both guards undo their work in the destructor, so an
 * exception also frees the service.
 */
#include "services/import/import_service.h"

#include "providers/database/runtime/query_tracker.h"
#include "services/database/database_service.h"
#include "services/import/row_import.h"
#include "services/import/sql_import.h"
#include "support/crypto/uuid.h"
#include "support/error/app_error.h"

namespace quillmere {

ImportService::ImportService(std::shared_ptr<ConnectionPool> pool, std::shared_ptr<DatabaseService> database,
                             std::shared_ptr<SessionService> sessions, std::shared_ptr<QueryTracker> tracker)
    : pool_(std::move(pool)),
      database_(std::move(database)),
      sessions_(std::move(sessions)),
      tracker_(std::move(tracker)) {}

FileImportResult ImportService::import(const ImportConfig& config) {
  switch (config.format) {
    case ImportFormat::Csv:
      return import_csv(nullptr, config);
    case ImportFormat::Json:
      return import_json(nullptr, config);
    case ImportFormat::Sql:
      return import_sql(nullptr, config);
    case ImportFormat::Excel:
      break;
  }
  throw AppError(AppErrorKind::RES_003,
                 "Excel import requires additional dependencies. Please convert to CSV or JSON format.");
}

FileImportResult ImportService::import_csv(const ImportProgressCallback* progress,
                                           const ImportConfig& config) {
  // Comes before the ImportRun, so an import stopped here never touches the state of one that is
  // running.
  database_->refuse_read_only(config.connection_id, StatementClassification{false, StatementKind::Write});
  ImportRun run(*this);
  return import_csv_rows(*this, progress, config);
}

FileImportResult ImportService::import_json(const ImportProgressCallback* progress,
                                            const ImportConfig& config) {
  database_->refuse_read_only(config.connection_id, StatementClassification{false, StatementKind::Write});
  ImportRun run(*this);
  return import_json_rows(*this, progress, config);
}

FileImportResult ImportService::import_sql(const ImportProgressCallback* progress,
                                           const ImportConfig& config) {
  database_->refuse_read_only(config.connection_id, StatementClassification{false, StatementKind::Write});
  ImportRun run(*this);
  return import_sql_script(*this, progress, config);
}

std::optional<CancelReport> ImportService::cancel() {
  // The flag goes up before the statement is cancelled, so it is already visible when that
  // statement stops; between statements, the flag alone carries the request.
  cancel_requested_.store(true);
  return tracker_cancel_by_id(*tracker_, current_query_);
}

ImportRun::ImportRun(ImportService& service) : service_(service) {
  bool idle = false;
  // Of two imports starting together one wins the exchange and the other throws. A constructor
  // that throws runs no destructor, so the loser cannot release the winner's claim, nor does it
  // reach the reset of the winner's cancel flag below.
  if (!service_.running_.compare_exchange_strong(idle, true))
    throw AppError::from_kind(AppErrorKind::IMPORT_006);
  service_.cancel_requested_.store(false);
  // Every registration of an earlier import went with its guard; only the id can be left.
  service_.current_query_.set(std::nullopt);
}

ImportRun::~ImportRun() { service_.running_.store(false, std::memory_order_release); }

ImportQueryGuard::ImportQueryGuard(ImportService& service, const std::string& connection_id,
                                   const std::string& sql)
    : service_(service), query_id_(random_uuid_v4()) {
  // The query is registered before its id is published, so cancel() does not pick up an id the
  // tracker has yet to learn.
  cancel_token_ = tracker_register_query(*service_.tracker_, sql, query_id_, connection_id, std::nullopt);
  done_token_ = tracker_get_done_token(*service_.tracker_, query_id_);
  service_.current_query_.set(query_id_);
}

ImportQueryGuard::~ImportQueryGuard() {
  // The reverse of the constructor: the id is withdrawn first, then the registration.
  service_.current_query_.clear_if(query_id_);
  tracker_unregister_query(*service_.tracker_, query_id_, cancel_token_);
}

std::int64_t import_elapsed_ms(std::chrono::steady_clock::time_point started) {
  // The steady clock ignores changes to the system time; the cast drops fractions, so 1.9 ms
  // counts as 1.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
      .count();
}

}  // namespace quillmere
