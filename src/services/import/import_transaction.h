#pragma once

#include <functional>
#include <memory>
#include <string>

#include "support/error/app_error.h"

namespace quillmere {

class DatabaseProvider;
class ImportService;

// Thrown by write_in_savepoint when the import's transaction is no longer open: the engine ended
// it (a full disk, an I/O error, a trigger's ROLLBACK) or the connection went, and every row the
// import wrote in it went too.
struct ImportTransactionLost {
  AppError error;
};

// One transaction around every statement of an import, for an engine that syncs its file at the
// end of each transaction (SQLite: every statement outside one is a transaction of its own). A
// session of its own holds it, as an editor's transaction is held, so no other command's statement
// runs in it meanwhile. Used by one thread at a time.
class ImportTransaction {
 public:
  // Begins the transaction; null when the connection has one open already (the import's
  // statements then run in that one, as they come) or it cannot be begun. Throws nothing.
  static std::unique_ptr<ImportTransaction> begin(ImportService& service, const std::string& connection_id);
  // Rolls back what was not committed and ends the session. Throws nothing.
  ~ImportTransaction();
  ImportTransaction(const ImportTransaction&) = delete;
  ImportTransaction& operator=(const ImportTransaction&) = delete;

  // The session that holds the transaction through the connection's lease.
  const std::string& session_id() const { return session_id_; }
  // Marks the session busy, so that it is not closed as idle while the import runs.
  void keep_alive();
  // Commits; throws the engine's failure, after which nothing of the transaction is kept.
  void commit();

 private:
  ImportTransaction(ImportService& service, std::string session_id);

  ImportService& service_;
  const std::string session_id_;
  bool committed_ = false;
};

// Runs `write`, a statement on `provider` (whose lease the caller holds), in a savepoint of the
// import's transaction: a write that fails is undone alone, all its rows included, and its failure
// is rethrown; the statements before it stay. `held` says whether the import's session still holds
// the connection (a provider replaced meanwhile may carry someone else's transaction). Throws
// ImportTransactionLost when the transaction is not the import's before the write, or none is left
// after its failure, or its savepoint cannot be undone.
void write_in_savepoint(DatabaseProvider& provider, bool held, const std::function<void()>& write);

}  // namespace quillmere
