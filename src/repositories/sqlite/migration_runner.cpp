#include "repositories/sqlite/migration_runner.h"

#include <fmt/format.h>

#include <cstdio>

#include "repositories/sqlite/sqlite_error.h"
#include "support/error/app_error.h"
#include "support/error/system_errors.h"

namespace quillmere {
namespace {

constexpr const char* kCreateVersionTable =
    "CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, name TEXT NOT NULL, "
    "applied_at "
    "TEXT NOT NULL)";

AppError sys003(std::string message) {
  return app_error_with_message(AppErrorKind::SYS_003, std::move(message));
}

// The progress lines go to standard output, where protocol clients skip lines that are not JSON.
void print_line(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Cleanup after a failure: its own failure must not hide the one being reported.
void execute_quietly(const Storage::Lock& db, const char* sql) {
  try {
    db.execute_batch(sql);
  } catch (const SqliteError&) {
  }
}

void check_foreign_keys(const Storage::Lock& db, const Migration& migration) {
  for (std::string_view table : migration.checked_tables) {
    Statement check = db.prepare(fmt::format("PRAGMA foreign_key_check(\"{}\")", table));
    if (check.step()) {
      throw SqliteError(0, fmt::format("foreign key check failed on {}", table));
    }
  }
}

// Another process may have applied the migration since the version was read: under the write
// lock of the migration's own transaction that shows, and the migration is skipped.
bool recorded_meanwhile(const Storage::Lock& db, const Migration& migration) {
  Statement stmt = db.prepare("SELECT 1 FROM schema_migrations WHERE version = ?1");
  stmt.bind(1, std::int64_t{migration.version});
  return stmt.step();
}

// A database holding no table but the version table: nothing in it can be lost or orphaned.
bool holds_nothing_yet(const Storage::Lock& db) {
  Statement stmt = db.prepare(
      "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name <> 'schema_migrations' AND name "
      "NOT LIKE 'sqlite_%'");
  stmt.step_row();
  return stmt.int64(0) == 0;
}

void record(const Storage::Lock& db, const Migration& migration) {
  Statement record = db.prepare(
      "INSERT INTO schema_migrations (version, name, applied_at) VALUES (?1, ?2, datetime('now'))");
  record.bind(1, std::int64_t{migration.version}).bind(2, migration.name).run();
}

// Answers false when the migration turned out to be applied already.
bool apply_one(const Storage::Lock& db, const Migration& migration) {
  try {
    db.execute_batch("BEGIN IMMEDIATE");
    if (recorded_meanwhile(db, migration)) {
      db.execute_batch("ROLLBACK");
      return false;
    }
    print_line(fmt::format("Applying migration: {} (v{})", migration.name, migration.version));
    db.execute_batch(migration.sql);
    check_foreign_keys(db, migration);
  } catch (const SqliteError& e) {
    if (!db.autocommit()) execute_quietly(db, "ROLLBACK");
    throw migration_run_error(migration.name, e.what());
  }
  try {
    record(db, migration);
    db.execute_batch("COMMIT");
  } catch (const SqliteError& e) {
    if (!db.autocommit()) execute_quietly(db, "ROLLBACK");
    throw sys003(fmt::format("Failed to record migration {}: {}", migration.name, e.what()));
  }
  print_line(fmt::format("\u2713 Migration applied successfully: {}", migration.name));
  return true;
}

// Foreign keys are switched back on however the migration ends.
bool apply_with_foreign_keys_off(const Storage::Lock& db, const Migration& migration) {
  try {
    db.execute_batch("PRAGMA foreign_keys = OFF");
  } catch (const SqliteError& e) {
    throw migration_run_error(migration.name, e.what());
  }
  bool applied = false;
  try {
    applied = apply_one(db, migration);
  } catch (...) {
    execute_quietly(db, "PRAGMA foreign_keys = ON");
    throw;
  }
  try {
    db.execute_batch("PRAGMA foreign_keys = ON");
  } catch (const SqliteError& e) {
    throw migration_run_error(migration.name, e.what());
  }
  return applied;
}

// A new database takes the version table and every migration in one transaction (one commit, not
// one per migration). Foreign keys are off for the whole run, since some migrations rebuild tables
// and the pragma has no effect inside a transaction; with no rows yet nothing could cascade, and
// the whole database's foreign keys are checked before the commit. Answers false, changing nothing,
// when the database holds a table or a version (another process may have begun the schema).
bool apply_all_at_once(const Storage::Lock& db, std::span<const Migration> pending) {
  const Migration* running = &pending.front();
  try {
    db.execute_batch("PRAGMA foreign_keys = OFF");
    db.execute_batch("BEGIN IMMEDIATE");
    db.execute_batch(kCreateVersionTable);
    if (!holds_nothing_yet(db) || recorded_meanwhile(db, *running)) {
      db.execute_batch("ROLLBACK");
      db.execute_batch("PRAGMA foreign_keys = ON");
      return false;
    }
    for (const Migration& migration : pending) {
      running = &migration;
      print_line(fmt::format("Applying migration: {} (v{})", migration.name, migration.version));
      db.execute_batch(migration.sql);
      record(db, migration);
    }
    {
      Statement check = db.prepare("PRAGMA foreign_key_check");
      if (check.step()) throw SqliteError(0, fmt::format("foreign key check failed on {}", check.text(0)));
    }
    db.execute_batch("COMMIT");
    db.execute_batch("PRAGMA foreign_keys = ON");
  } catch (const SqliteError& e) {
    if (!db.autocommit()) execute_quietly(db, "ROLLBACK");
    execute_quietly(db, "PRAGMA foreign_keys = ON");
    throw migration_run_error(running->name, e.what());
  }
  for (const Migration& migration : pending)
    print_line(fmt::format("\u2713 Migration applied successfully: {}", migration.name));
  return true;
}

}  // namespace

void apply_migrations(const Storage::Lock& db, std::span<const Migration> migrations) {
  // A file with no table yet: the version table comes in the one transaction with the rest.
  bool fresh = false;
  try {
    fresh = !migrations.empty() && holds_nothing_yet(db);
  } catch (const SqliteError& e) {
    throw sys003(fmt::format("Failed to read schema version: {}", e.what()));
  }
  if (fresh && apply_all_at_once(db, migrations)) return;
  try {
    db.execute_batch(kCreateVersionTable);
  } catch (const SqliteError& e) {
    throw sys003(fmt::format("Failed to create migrations table: {}", e.what()));
  }
  std::int64_t current = 0;
  try {
    Statement stmt = db.prepare("SELECT COALESCE(MAX(version), 0) FROM schema_migrations");
    stmt.step_row();
    current = stmt.int64(0);
  } catch (const SqliteError& e) {
    throw sys003(fmt::format("Failed to read schema version: {}", e.what()));
  }

  bool applied = false;
  for (const Migration& migration : migrations) {
    if (migration.version <= current) continue;
    const bool done =
        migration.foreign_keys_off ? apply_with_foreign_keys_off(db, migration) : apply_one(db, migration);
    applied = applied || done;
    // Found recorded under the write lock: another process applied it since the read above.
    if (!done) current = migration.version;
  }
  if (!applied) print_line(fmt::format("Database schema is up to date (version {})", current));
}

}  // namespace quillmere
