#include "services/import/import_transaction.h"

#include <spdlog/spdlog.h>

#include "domain/database/database_provider.h"
#include "domain/database/typed_param.h"
#include "services/import/import_service.h"
#include "services/sessions/session_service.h"
#include "support/crypto/uuid.h"

namespace quillmere {
namespace {

constexpr const char* kSavepoint = "SAVEPOINT quillmere_import";
constexpr const char* kRollbackTo = "ROLLBACK TO quillmere_import";
constexpr const char* kRelease = "RELEASE quillmere_import";

AppError no_transaction_error() {
  return AppError(AppErrorKind::TX_005,
                  "The import's transaction is no longer open (its connection was closed or replaced)");
}

}  // namespace

ImportTransaction::ImportTransaction(ImportService& service, std::string session_id)
    : service_(service), session_id_(std::move(session_id)) {}

std::unique_ptr<ImportTransaction> ImportTransaction::begin(ImportService& service,
                                                            const std::string& connection_id) {
  std::string session_id = "import-" + random_uuid_v4();
  SessionService& sessions = service.sessions();
  try {
    sessions.create(session_id);
  } catch (const std::exception& e) {
    spdlog::debug("import transaction session not created: {}", e.what());
    return nullptr;
  }
  std::unique_ptr<ImportTransaction> transaction(new ImportTransaction(service, std::move(session_id)));
  try {
    sessions.set_connection(transaction->session_id_, connection_id);
    sessions.begin_transaction(transaction->session_id_);
  } catch (const std::exception& e) {
    spdlog::debug("import transaction not begun on connection_id={}: {}", connection_id, e.what());
    return nullptr;
  }
  return transaction;
}

ImportTransaction::~ImportTransaction() {
  SessionService& sessions = service_.sessions();
  if (!committed_) {
    try {
      // One the engine ended already is only marked so, where the close would treat its
      // connection as unknown and close it.
      sessions.rollback_transaction(session_id_);
    } catch (const std::exception& e) {
      spdlog::debug("import transaction session_id={} rollback: {}", session_id_, e.what());
    }
  }
  try {
    sessions.close(session_id_);
  } catch (const std::exception& e) {
    spdlog::debug("import transaction session_id={} close failed: {}", session_id_, e.what());
  }
}

void ImportTransaction::keep_alive() {
  try {
    service_.sessions().touch(session_id_);
  } catch (const std::exception& e) {
    // Gone already: the next statement finds no transaction and says so.
    spdlog::debug("import transaction session_id={} touch failed: {}", session_id_, e.what());
  }
}

void ImportTransaction::commit() {
  service_.sessions().commit_transaction(session_id_);
  committed_ = true;
}

void write_in_savepoint(DatabaseProvider& provider, bool held, const std::function<void()>& write) {
  if (!held || !provider.is_in_transaction()) throw ImportTransactionLost{no_transaction_error()};
  provider.execute_write(kSavepoint, {});
  // A statement can fail with some of its rows written (a constraint's ON CONFLICT FAIL): they go
  // with its savepoint. Undone or not, the statement's own failure is the one told; a savepoint
  // that cannot be undone leaves a transaction the import must not commit.
  const auto undo = [&](const AppError& error) {
    if (!provider.is_in_transaction()) throw ImportTransactionLost{error};
    try {
      provider.execute_write(kRollbackTo, {});
      provider.execute_write(kRelease, {});
    } catch (const AppError&) {
      throw ImportTransactionLost{error};
    }
  };
  try {
    write();
  } catch (const AppError& error) {
    undo(error);
    throw;
  } catch (const std::exception& failure) {
    undo(AppError(AppErrorKind::SYS_009, failure.what()));
    throw;
  }
  provider.execute_write(kRelease, {});
}

}  // namespace quillmere
