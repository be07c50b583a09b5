/*
 * Opens the SQLite database and guards its single connection. Opening follows a fixed order:
 * parent directory, link check, owner-only creation, connection, permissions, connection settings,
 * then migrations; a failure at one of these throws, so the caller never receives a half-prepared
 * Storage. Later work goes through a Lock, which holds the mutex while it lends cached statements
 * or runs batches.
 */
#include "repositories/sqlite/storage.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "repositories/sqlite/migration_runner.h"
#include "repositories/sqlite/sqlite_error.h"
#include "support/error/app_error.h"

namespace quillmere {
namespace {

bool is_file_path(const std::filesystem::path& path) {
  const std::string& text = path.native();
  return !text.empty() && text.front() != ':';
}

AppError sys003(std::string_view what, std::string_view detail) {
  return app_error_with_message(AppErrorKind::SYS_003, std::string(what) + std::string(detail));
}

// A new database file is created owner-only before SQLite opens it, so its content is never
// readable by others even for a moment; an existing one is tightened afterwards.
void create_owner_only(const std::filesystem::path& path) {
  // O_EXCL makes this fail on an existing file, leaving it untouched. The failure is ignored
  // because sqlite3_open_v2 reports a path that cannot be used.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) ::close(fd);
}

// Owner-only permissions, set through a descriptor opened without following a symbolic link: a
// chmod by name would change the permissions of whatever a planted link points at.
void secure_permissions(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  const bool failed = fd < 0 || ::fchmod(fd, 0600) != 0;
  // Saved before close, which may overwrite errno. When open failed, fchmod was skipped, so this
  // is still open's error.
  const int error = errno;
  if (fd >= 0) ::close(fd);
  if (failed) throw sys003("Failed to secure database file permissions: ", std::strerror(error));
}

}  // namespace

Statement Storage::Lock::prepare(std::string_view sql) const {
  return storage_->statements_.take(storage_->db_.get(), sql);
}

void Storage::Lock::execute_batch(std::string_view sql) const {
  // sqlite3_exec needs a terminated string, which a view does not promise. If the third of three
  // statements fails, the first two stay in effect unless an enclosing transaction is rolled back.
  const std::string text(sql);
  char* message = nullptr;
  if (sqlite3_exec(handle(), text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string error = message ? message : sqlite3_errmsg(handle());
    sqlite3_free(message);
    throw SqliteError(sqlite3_extended_errcode(handle()), std::move(error));
  }
}

bool Storage::Lock::autocommit() const { return sqlite3_get_autocommit(handle()) != 0; }

Storage::Storage(SqlitePtr db) : db_(std::move(db)) {}

Storage::~Storage() { statements_.clear(); }

std::shared_ptr<Storage> Storage::open(const std::filesystem::path& path,
                                       std::span<const Migration> migrations) {
  const bool on_disk = is_file_path(path);
  if (on_disk && path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) throw app_error_with_message(AppErrorKind::SYS_001, ec.message());
  }
  if (on_disk) {
    std::error_code ec;
    if (std::filesystem::is_symlink(path, ec)) {
      throw sys003("Failed to open database: ", path.string() + " is a symbolic link; refusing to follow it");
    }
    create_owner_only(path);
  }

  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(
      path.c_str(), &raw,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
  // Owned before the result is checked, because a failed open usually still yields a handle that
  // must be closed; raw is null only when SQLite could not allocate one.
  SqlitePtr db(raw);
  if (rc != SQLITE_OK) {
    throw sys003("Failed to open database: ", raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  }
  sqlite3_extended_result_codes(db.get(), 1);
  if (on_disk) secure_permissions(path);
  if (sqlite3_busy_timeout(db.get(), 5000) != SQLITE_OK) {
    throw sys003("Failed to set busy timeout: ", sqlite3_errmsg(db.get()));
  }
  // Enforcement is a setting of the connection, not of the file, so each open has to repeat it.
  if (sqlite3_exec(db.get(), "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw sys003("Failed to set pragma: ", sqlite3_errmsg(db.get()));
  }
  std::shared_ptr<Storage> storage(new Storage(std::move(db)));
  storage->run_migrations(migrations);
  return storage;
}

void Storage::run_migrations(std::span<const Migration> migrations) {
  // The mutex is not recursive, so a caller already holding a Lock on this storage must not call
  // this.
  Lock guard = lock();
  apply_migrations(guard, migrations);
}

std::optional<std::string> Storage::verification_token() {
  try {
    Lock guard = lock();
    // Declared after the lock, so it is destroyed first and returns to the cache while the mutex
    // is still held. A missing table or a non-text value throws SqliteError and ends as no token.
    Statement stmt = guard.prepare("SELECT value FROM encryption_meta WHERE key = 'verification_token'");
    if (!stmt.step()) return std::nullopt;
    return stmt.text(0);
  } catch (const SqliteError&) {
    return std::nullopt;
  }
}

}  // namespace quillmere
