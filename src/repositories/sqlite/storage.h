#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "repositories/sqlite/migrations.h"
#include "repositories/sqlite/sqlite_statement.h"
#include "repositories/sqlite/statement_cache.h"
#include "support/sqlite/sqlite_handles.h"

namespace quillmere {

class CredentialCipher;

// The application database: one SQLite connection to "quillmere.db", shared by every service.
// Each user takes the lock for the duration of its statements; nothing else serialises access.
class Storage {
 public:
  // Exclusive use of the connection while this object lives. Move-only; released on destruction.
  class Lock {
   public:
    explicit Lock(Storage& storage) : guard_(storage.mutex_), storage_(&storage) {}

    // A prepared statement from the connection's cache, keyed by its text. It must end before
    // this lock does: it goes back to the cache, which only the lock holder may touch.
    Statement prepare(std::string_view sql) const;
    // Runs statements one after another (no result rows); throws SqliteError.
    void execute_batch(std::string_view sql) const;
    // False while a transaction is open on the connection.
    bool autocommit() const;
    sqlite3* handle() const { return storage_->db_.get(); }

   private:
    std::unique_lock<std::mutex> guard_;
    Storage* storage_;
  };

  // Opens (creating when missing) the database at `path`, owner-only, busy timeout 5000 ms,
  // foreign keys on, and applies the pending migrations. Throws AppError (SYS_001, SYS_003).
  // An empty path or one beginning with ":" is an in-memory name: no directory, no permissions.
  // `migrations` is the built-in list; a prefix of it leaves the file at an earlier version.
  static std::shared_ptr<Storage> open(const std::filesystem::path& path,
                                       std::span<const Migration> migrations = built_in_migrations());

  ~Storage();
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  Lock lock() { return Lock(*this); }

  // Applies every migration of the list newer than the recorded version; part of `open`.
  void run_migrations(std::span<const Migration> migrations = built_in_migrations());

  // Seals, once, the secrets of every stored connection configuration and records the
  // key-verification token, in one immediate transaction: all or nothing. Throws AppError.
  void migrate_credentials(const CredentialCipher& cipher);

  // The stored key-verification token; nothing when absent or unreadable.
  std::optional<std::string> verification_token();

 private:
  explicit Storage(SqlitePtr db);

  std::mutex mutex_;
  // Declared after the connection: statements are finalised before the connection closes.
  SqlitePtr db_;
  StatementCache statements_;
};

}  // namespace quillmere
