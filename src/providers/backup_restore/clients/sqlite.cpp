#include "providers/backup_restore/clients/sqlite.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "providers/backup_restore/clients/sqlite_dump.h"
#include "providers/backup_restore/utils/backup_errors.h"
#include "providers/backup_restore/utils/progress.h"
#include "support/crypto/random.h"
#include "support/error/app_error.h"
#include "support/error/backup_restore_errors.h"
#include "support/sqlite/sqlite_handles.h"
#include "support/text/utf8_code_point.h"

namespace quillmere {
namespace fs = std::filesystem;
namespace {

constexpr char kOpenDatabaseFailed[] = "Failed to open database: {}";
constexpr char kRestorePanicked[] = "Restore task panicked: {}";

// The length is passed because the closing NUL belongs to the signature: 15 characters and the NUL
// make 16. Without it the view would stop at the NUL and never equal the 16 bytes read from a
// file.
constexpr std::string_view kSignature("SQLite format 3\0", 16);
// No SQLITE_OPEN_URI: a path that happens to start with "file:" must name a file, not a URI whose
// parameters could point the work at memory or another file.
constexpr int kReadWrite = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
constexpr int kReadOnly = SQLITE_OPEN_READONLY;

std::string database_path(const std::string& url) {
  std::string_view path(url);
  if (path.starts_with("sqlite://")) path.remove_prefix(9);
  if (path.empty()) throw AppError(AppErrorKind::BACKUP_001, "Empty SQLite database path");
  return std::string(path);
}

bool has_sqlite_signature(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::array<char, 16> head{};
  // A file that is missing, unreadable or shorter than 16 bytes counts as having no signature;
  // callers get no separate error.
  if (!file.read(head.data(), head.size())) return false;
  return std::string_view(head.data(), head.size()) == kSignature;
}

// Opens the file; on failure throws `kind` with the message template filled with SQLite's text.
SqlitePtr open_database(const std::string& path, int flags, AppErrorKind kind, std::string_view message) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // SQLite usually hands back a handle even when opening fails, so it is owned before the result
  // is looked at. The error text must also be read while that handle is still open.
  SqlitePtr db(raw);
  if (rc != SQLITE_OK) {
    std::string text = raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    throw AppError(kind, fmt::format(fmt::runtime(message), text));
  }
  return db;
}

// The text of the first row of a one-column pragma.
std::string first_row_text(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  const int prepared = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
  const SqliteStmtPtr stmt(raw);
  if (prepared != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
  int rc = sqlite3_step(stmt.get());
  // No row at all is a failure too. The plain runtime_error lets each caller add its own wording
  // and error kind.
  if (rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
  const unsigned char* text = sqlite3_column_text(stmt.get(), 0);
  return text == nullptr ? std::string() : reinterpret_cast<const char*>(text);
}

// A new output is owner-only from its first byte: a backup holds the whole database. An existing
// file keeps its mode until the job tightens it at the end.
int open_owner_only(const std::string& path, int flags) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0600);
}

void online_copy(const std::string& source_path, const std::string& output_path, const CancelFlag& cancel) {
  SqlitePtr source =
      open_database(source_path, kReadOnly, AppErrorKind::BACKUP_001, "Failed to open source database: {}");
  // SQLite would create the file with its default mode; its journal takes the file's mode.
  if (const int fd = open_owner_only(output_path, 0); fd >= 0) ::close(fd);
  SqlitePtr dest =
      open_database(output_path, kReadWrite, AppErrorKind::BACKUP_001, "Failed to create backup file: {}");
  // Both handles must stay open until the backup object is finished, so every way out of the loop
  // below calls sqlite3_backup_finish before the handles close.
  sqlite3_backup* backup = sqlite3_backup_init(dest.get(), "main", source.get(), "main");
  if (backup == nullptr) {
    throw AppError(AppErrorKind::BACKUP_001,
                   fmt::format("Failed to initialize backup: {}", sqlite3_errmsg(dest.get())));
  }
  while (true) {
    if (cancel && cancel->load()) {
      sqlite3_backup_finish(backup);
      throw AppError::from_kind(AppErrorKind::BACKUP_005);
    }
    // Copies up to 100 pages and returns, which gives the loop a chance to read the cancel flag
    // between batches. BUSY and LOCKED do not end the backup; the same step is tried again.
    int rc = sqlite3_backup_step(backup, 100);
    if (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED) continue;
    if (rc == SQLITE_DONE) {
      sqlite3_backup_finish(backup);
      return;
    }
    std::string text = sqlite3_errstr(rc);
    sqlite3_backup_finish(backup);
    throw AppError(AppErrorKind::BACKUP_001, fmt::format("Backup step failed: {}", text));
  }
}

void sql_dump(const std::string& source_path, const std::string& output_path, const CancelFlag& cancel) {
  SqlitePtr db = open_database(source_path, kReadOnly, AppErrorKind::BACKUP_001, kOpenDatabaseFailed);
  // The whole text is built in memory before the output is opened. A dump that fails or is
  // cancelled therefore leaves an existing output file untouched, since O_TRUNC has not run yet.
  std::string text = sqlite_dump_text(db.get(), cancel);
  const int fd = open_owner_only(output_path, O_TRUNC);
  std::size_t written = 0;
  while (fd >= 0 && written < text.size()) {
    // A write may take fewer bytes than offered, so the loop goes on from what was written and
    // repeats a call that a signal interrupted.
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  // Saved because close may overwrite errno. If the file never opened, close is skipped and errno
  // still holds the reason from open; if close itself failed, errno holds that one.
  const int error = errno;
  const bool closed = fd >= 0 && ::close(fd) == 0;
  if (written < text.size() || !closed) {
    throw AppError(AppErrorKind::BACKUP_001,
                   fmt::format("Failed to write SQL dump: {}", std::strerror(closed ? error : errno)));
  }
}

AppError restore_error(std::string message) { return AppError(AppErrorKind::BACKUP_002, std::move(message)); }

// Six characters from 62. They need not be unique, because StagedFile tries another name when one
// is taken.
std::string random_suffix() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::array<std::uint8_t, 6> bytes{};
  fill_random(bytes);
  std::string out;
  for (auto b : bytes) out += kAlphabet[b % 62];
  return out;
}

// The staged copy: created exclusively beside the target, deleted unless it was moved into place.
class StagedFile {
 public:
  explicit StagedFile(const fs::path& dir) {
    while (true) {
      path_ = dir / (".restore-" + random_suffix() + ".tmp");
      // O_EXCL makes open fail if the name exists, so another file is never overwritten. Only that
      // failure leads to a new name; others, such as a missing directory or no permission, are
      // thrown. As the constructor then does not finish, the destructor does not run and nothing
      // is unlinked.
      fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd_ >= 0) return;
      if (errno != EEXIST) throw restore_staging_error(std::strerror(errno));
    }
  }
  ~StagedFile() {
    close();
    if (!kept_) ::unlink(path_.c_str());
  }
  const fs::path& path() const { return path_; }
  int fd() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    // Marks the descriptor as gone, so that the destructor's own call after an early close does
    // not close a number the process may have reused.
    fd_ = -1;
  }
  void keep() { kept_ = true; }

 private:
  fs::path path_;
  int fd_ = -1;
  bool kept_ = false;
};

// Copies until end of file through a 64 KiB buffer. The caller keeps ownership of the descriptor
// written to; the source descriptor is closed on each way out.
void copy_into(const fs::path& source, int fd) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw restore_error(fmt::format("Failed to open restore source: {}", std::strerror(errno)));
  std::array<char, 64 * 1024> buffer{};
  while (true) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Taken before close, which may overwrite errno.
      int error = errno;
      ::close(in);
      if (n < 0) throw restore_staging_error(std::strerror(error));
      return;
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(fd, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        int error = errno;
        ::close(in);
        throw restore_staging_error(std::strerror(error));
      }
      done += w;
    }
  }
}

// Replaces the target only after a full copy has been written, synced and checked beside it. Until
// the rename, any failure leaves the target as it was, and StagedFile removes the copy. What goes
// wrong after the rename is returned as a warning, because the new database is already in place.
std::optional<std::string> stage_and_replace_database(const fs::path& source, const fs::path& target) {
  if (!has_sqlite_signature(source)) throw restore_error("Source file is not a valid SQLite database");
  fs::path dir;
  try {
    // Made absolute first, because the parent of a bare name such as "app.db" is empty. The copy
    // must sit in the target's own directory: a rename is atomic only within one file system.
    dir = fs::absolute(target).parent_path();
  } catch (const fs::filesystem_error& error) {
    throw restore_staging_error(error.code().message());
  }
  StagedFile staged(dir);
  copy_into(source, staged.fd());
  if (!has_sqlite_signature(staged.path()))
    throw restore_error("Staged restore file is not a valid SQLite database");
  // The contents must reach the disk before the rename does; otherwise a power loss could leave
  // the target's name on an incomplete file.
  if (::fsync(staged.fd()) != 0)
    throw restore_error(fmt::format("Failed to fsync staged file: {}", std::strerror(errno)));
  staged.close();
  try {
    // The bare "{}" template passes on SQLite's text alone, since the handler below adds the
    // sentence around it.
    SqlitePtr db = open_database(staged.path().string(), kReadOnly, AppErrorKind::BACKUP_002, "{}");
    // Goes through the file's structure but skips the slower comparison of indexes with their
    // tables, which integrity_check does. A healthy file gives the single row "ok"; otherwise the
    // first row describes a problem and becomes the error text.
    std::string check = first_row_text(db.get(), "PRAGMA quick_check");
    if (check != "ok") throw std::runtime_error(check);
  } catch (const std::exception& error) {
    const AppError* app = dynamic_cast<const AppError*>(&error);
    throw restore_error(fmt::format("Staged restore file is not a valid SQLite database: {}",
                                    app != nullptr ? app->message() : error.what()));
  }
  std::error_code rename_error;
  fs::rename(staged.path(), target, rename_error);
  if (rename_error)
    throw restore_error(fmt::format("Failed to replace database: {}", rename_error.message()));
  // Must follow the successful rename. Set earlier, a failed rename would leave the staged file
  // behind.
  staged.keep();

  std::optional<std::string> warning;
  // These files belonged to the old database. SQLite looks for them by name, so a leftover log
  // could be applied to the new file. That they do not exist is the normal case and no reason to
  // warn.
  for (const char* suffix : {"-wal", "-shm"}) {
    if (::unlink((target.string() + suffix).c_str()) != 0 && errno != ENOENT) {
      warning =
          "Restore completed but a stale WAL/SHM sidecar could not be removed; the database may be "
          "inconsistent on reopen.";
    }
  }
  // Syncing the directory makes the rename itself durable. The result is not checked, because the
  // replacement has already happened.
  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return warning;
}

// What a restore file may not do: reach a file other than the database (ATTACH, also the one
// VACUUM INTO runs while it steps, and DETACH) or load code into the process.
struct RestoreAuthorizer {
  std::optional<std::string> refused;  // what the statement tried, once refused
  bool stepping = false;

  // SQLite calls this while it compiles a statement. Denying makes that call fail with a general
  // error, so the reason is kept in `refused` for execute_sql_restore to report.
  static int check(void* self, int action, const char*, const char* arg2, const char*, const char*) {
    auto& authorizer = *static_cast<RestoreAuthorizer*>(self);
    const char* what = nullptr;
    // ATTACH written in the file is seen during prepare, while stepping is false; the one run
    // inside VACUUM INTO is seen during step.
    if (action == SQLITE_ATTACH) what = authorizer.stepping ? "VACUUM INTO" : "ATTACH";
    if (action == SQLITE_DETACH) what = "DETACH";
    // For this action SQLite passes the function's name in the second text argument. Function
    // names ignore case in SQL, hence the comparison.
    if (action == SQLITE_FUNCTION && arg2 != nullptr && sqlite3_stricmp(arg2, "load_extension") == 0)
      what = "load_extension";
    if (what == nullptr) return SQLITE_OK;
    authorizer.refused = what;
    return SQLITE_DENY;
  }
};

// Where the next statement starts: past blanks and comments, as SQLite's own reading skips them.
const char* statement_start(const char* at, const char* end) {
  while (at < end) {
    if (std::isspace(static_cast<unsigned char>(*at))) {
      ++at;
    } else if (end - at >= 2 && at[0] == '-' && at[1] == '-') {
      while (at < end && *at != '\n') ++at;
    } else if (end - at >= 2 && at[0] == '/' && at[1] == '*') {
      const auto close = std::string_view(at + 2, static_cast<std::size_t>(end - at - 2)).find("*/");
      at = close == std::string_view::npos ? end : at + 2 + close + 2;
    } else {
      break;
    }
  }
  return at;
}

// Runs the file's statements one by one, each under the authorizer, naming the line of the one
// that fails.
void execute_sql_restore(const fs::path& input, const std::string& target) {
  std::ifstream file(input, std::ios::binary);
  if (!file.is_open()) throw restore_sql_file_read_error(std::strerror(errno));
  // The whole file is read and checked as UTF-8 before the target is opened, so an unreadable or
  // wrongly encoded file changes nothing.
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) throw restore_sql_file_read_error(std::strerror(errno));
  if (!is_valid_utf8(text)) throw restore_sql_file_read_error("stream did not contain valid UTF-8");
  SqlitePtr db = open_database(target, kReadWrite, AppErrorKind::BACKUP_002, kOpenDatabaseFailed);
  RestoreAuthorizer authorizer;
  // Has to be set before the first prepare, since the checks are made while statements compile.
  // The authorizer object must outlive the statements that use it.
  sqlite3_set_authorizer(db.get(), &RestoreAuthorizer::check, &authorizer);
  const char* const begin = text.c_str();
  const char* const end = begin + text.size();
  std::size_t line = 1;
  const char* counted = begin;
  for (const char* at = statement_start(begin, end); at < end; at = statement_start(at, end)) {
    // Counts only the line feeds passed since the last statement, so the file is scanned once in
    // all. `at` is already past blanks and comments, so the number is that of the statement's
    // first word.
    line += static_cast<std::size_t>(std::count(counted, at, '\n'));
    counted = at;
    sqlite3_stmt* raw = nullptr;
    const char* next = nullptr;
    // Reset for each statement, or an ATTACH after the first one would be reported as VACUUM INTO.
    authorizer.stepping = false;
    int rc = sqlite3_prepare_v2(db.get(), at, static_cast<int>(end - at), &raw, &next);
    const SqliteStmtPtr stmt(raw);
    // A lone semicolon compiles to no statement with SQLITE_OK; it is passed over.
    if (rc == SQLITE_OK && stmt) {
      authorizer.stepping = true;
      while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      }
      if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    // Tested before the general failure, so that the message names the refused action and its
    // line. Throwing closes the connection, which rolls back a transaction the file left open,
    // such as the one a dump from this program begins; statements already committed stay.
    if (authorizer.refused) {
      throw restore_error(
          fmt::format("{}, line {}: {} is not allowed in a restore; the file may change only the "
                      "database it restores into",
                      input.string(), line, *authorizer.refused));
    }
    if (rc != SQLITE_OK) {
      throw restore_error(fmt::format("Failed to execute SQL restore: {}", sqlite3_errmsg(db.get())));
    }
    // Stops if SQLite did not move forward, which would otherwise repeat the same statement
    // without end.
    if (next == nullptr || next <= at) break;
    at = next;
  }
}

void verify_restored_database(const std::string& target) {
  SqlitePtr db = open_database(target, kReadOnly, AppErrorKind::BACKUP_002,
                               "Failed to open restored database for integrity check: {}");
  std::string check;
  try {
    // The open above stays outside this try, so its failure keeps its own message. Here only a
    // check that cannot run is caught; one that runs and finds damage returns text other than
    // "ok".
    check = first_row_text(db.get(), "PRAGMA integrity_check");
  } catch (const std::runtime_error& error) {
    throw restore_error(fmt::format("Integrity check failed to run: {}", error.what()));
  }
  if (check != "ok") throw restore_error(fmt::format("Restored database failed integrity check: {}", check));
}

// Runs one phase; a failure that is not an AppError (memory, a library fault) is reported the way
// a lost worker is.
template <typename Work>
auto run_phase(AppErrorKind kind, std::string_view message, Work&& work) {
  try {
    return work();
  } catch (const AppError&) {
    throw;
  } catch (const std::exception& error) {
    throw AppError(kind, fmt::format(fmt::runtime(message), error.what()));
  }
}

}  // namespace

BackupResult SqliteBackupEngine::backup(const BackupConfig& config, const std::string& url,
                                        const ConnectionConfig&, const ProgressCallback& progress,
                                        const CancelFlag& cancel) {
  // Refused before the start event and before any file is touched.
  if (is_selected_scope(config.scope) && config.selected_items.empty()) {
    throw no_selection_error();
  }
  const auto started = std::chrono::steady_clock::now();
  const std::string path = database_path(url);
  // A start event is followed by a success event only when the phase returns; a failure or a
  // cancel leaves as an exception, with no final event from here.
  send_progress(progress, progress_start("Starting SQLite backup..."));
  const auto format = config.sqlite.value_or(SqliteBackupOptions{}).format;
  run_phase(AppErrorKind::BACKUP_001, "Backup task panicked: {}", [&] {
    if (format == SqliteBackupFormat::SqlDump) {
      sql_dump(path, config.output_path, cancel);
    } else {
      online_copy(path, config.output_path, cancel);
    }
  });
  const auto size = file_size_or_zero(config.output_path);
  const auto elapsed = elapsed_ms(started);
  send_progress(progress, progress_success(kBackupCompleted, size, elapsed));
  BackupResult result;
  result.output_path = config.output_path;
  result.file_size = size;
  result.duration_ms = elapsed;
  return result;
}

BackupResult SqliteBackupEngine::restore(const RestoreConfig& config, const std::string& url,
                                         const ConnectionConfig&, const ProgressCallback& progress,
                                         const CancelFlag&) {
  const auto started = std::chrono::steady_clock::now();
  const std::string target = database_path(url);
  send_progress(progress, progress_start("Starting SQLite restore..."));
  // Without SQLite options a restore replaces the database; replaying SQL has to be asked for.
  const bool replace = !config.sqlite || config.sqlite->replace_database;
  // An unknown format passes both mode checks below. The chosen path then judges the contents
  // itself: the replace wants the signature, the replay valid UTF-8.
  const auto format = detect_restore_format(config.input_path);
  std::optional<std::string> warning;
  if (replace) {
    if (format == "sql") {
      throw restore_error("Cannot replace database with an SQL file. Use 'Execute SQL' mode instead.");
    }
    warning = run_phase(AppErrorKind::BACKUP_002, kRestorePanicked,
                        [&] { return stage_and_replace_database(config.input_path, target); });
  } else {
    if (format == "binary") {
      throw restore_error("Cannot execute a binary SQLite file as SQL. Use 'Replace Database' mode instead.");
    }
    run_phase(AppErrorKind::BACKUP_002, kRestorePanicked,
              [&] { execute_sql_restore(config.input_path, target); });
  }
  // Runs after the target has changed, so a failure here reports a bad result but does not undo
  // it.
  if (config.sqlite && config.sqlite->verify_integrity) {
    run_phase(AppErrorKind::BACKUP_002, "Integrity check task panicked: {}",
              [&] { verify_restored_database(target); });
  }
  const auto size = file_size_or_zero(config.input_path);
  const auto elapsed = elapsed_ms(started);
  send_progress(progress, progress_success(kRestoreCompleted, size, elapsed));
  BackupResult result;
  result.output_path = config.input_path;
  result.file_size = size;
  result.duration_ms = elapsed;
  result.warning = std::move(warning);
  return result;
}

std::vector<std::string> SqliteBackupEngine::restore_file_extensions() const {
  return {"db", "sqlite", "sqlite3", "sql"};
}

// The extension decides before the contents do, so a text file named "x.db" is "binary". The
// comparison is case-sensitive: "x.DB" falls through to the signature probe, the only step that
// reads the file.
std::optional<std::string> SqliteBackupEngine::detect_restore_format(const std::string& path) const {
  const std::string extension = fs::path(path).extension().string();
  if (extension == ".db" || extension == ".sqlite" || extension == ".sqlite3") return "binary";
  if (extension == ".sql") return "sql";
  if (has_sqlite_signature(path)) return "binary";
  return std::nullopt;
}

BackupCapabilities SqliteBackupEngine::capabilities() const {
  return BackupCapabilities{.supported_formats = {"binary_copy", "sql_dump"}};
}

BackupSupport SqliteBackupEngine::check_support(const std::string&) {
  if (kind_ == DatabaseType::Sqlite) return {};
  return BackupSupport{false, fmt::format("Backup and restore are not available for {} connections yet.",
                                          database_type_name(kind_))};
}

}  // namespace quillmere
