/*
 * Creates throwaway databases for the storage tests and reads them back as text that is easy to
 * compare. Tests open a file through open_quietly, then change or query it with helpers that each
 * take the storage's lock for one call. dump_schema differs: it takes the lock once and runs its
 * many queries on the raw handle through each_row, so the whole description is read under a single
 * lock.
 */
#include "storage_test_util.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <random>
#include <sstream>

namespace quillmere::testing_storage {

TempDir::TempDir() {
  std::random_device rd;
  // The process id and a random number keep test processes running at the same time out of each
  // other's directories.
  path_ = std::filesystem::temp_directory_path() /
          ("qm-storage-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken away the owner's rights on the directory, and without them its entries
  // could not be removed. The error_code overloads keep the destructor from throwing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                               ec);
  std::filesystem::remove_all(path_, ec);
}

// Counts entries, not version numbers; the two agree while versions run from 1 without gaps. The
// count must not exceed the list's length, as first() does not check it.
std::span<const Migration> migrations_up_to(int count) {
  return built_in_migrations().first(static_cast<std::size_t>(count));
}

std::shared_ptr<Storage> open_quietly(const std::filesystem::path& path,
                                      std::span<const Migration> migrations) {
  ::testing::internal::CaptureStdout();
  // GoogleTest allows one stdout capture at a time, so it has to end on both paths, or the next
  // capture would abort the tests.
  try {
    auto storage = Storage::open(path, migrations);
    ::testing::internal::GetCapturedStdout();
    return storage;
  } catch (...) {
    ::testing::internal::GetCapturedStdout();
    throw;
  }
}

void exec(Storage& storage, const std::string& sql) { storage.lock().execute_batch(sql); }

std::vector<std::string> column(Storage& storage, const std::string& sql) {
  auto db = storage.lock();
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db.handle(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    // Done before the throw because nothing else releases the statement; finalizing a null one
    // does nothing.
    sqlite3_finalize(stmt);
    throw std::runtime_error(sqlite3_errmsg(db.handle()));
  }
  std::vector<std::string> out;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    const auto* text = sqlite3_column_text(stmt, 0);
    // Copied at once, since SQLite's pointer is valid just until the next step.
    out.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
  }
  sqlite3_finalize(stmt);
  return out;
}

std::string scalar(Storage& storage, const std::string& sql) {
  auto rows = column(storage, sql);
  return rows.empty() ? "<no row>" : rows.front();
}

int schema_version(Storage& storage) {
  // MAX over an empty table is null, which scalar would return as "NULL" and stoi would reject;
  // COALESCE makes it 0.
  return std::stoi(scalar(storage, "SELECT COALESCE(MAX(version), 0) FROM schema_migrations"));
}

namespace {

// Null becomes an empty string here, unlike in column().
std::string cell(sqlite3_stmt* stmt, int i) {
  const auto* text = sqlite3_column_text(stmt, i);
  return text ? reinterpret_cast<const char*>(text) : "";
}

// Calls `row` for every row of `sql`, run directly on the connection.
template <class F>
void each_row(sqlite3* db, const std::string& sql, F row) {
  sqlite3_stmt* stmt = nullptr;
  // ASSERT needs a function returning void, which is why results leave through the callback.
  ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
  while (sqlite3_step(stmt) == SQLITE_ROW) row(stmt);
  sqlite3_finalize(stmt);
}

}  // namespace

std::string dump_schema(Storage& storage) {
  auto lock = storage.lock();
  sqlite3* db = lock.handle();
  std::ostringstream out;
  std::vector<std::string> tables;
  each_row(db,
           "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
           "ORDER BY name",
           [&](sqlite3_stmt* s) { tables.push_back(cell(s, 0)); });
  for (const auto& table : tables) {
    out << "table " << table << "\n";
    each_row(db, "PRAGMA table_xinfo(\"" + table + "\")", [&](sqlite3_stmt* s) {
      out << "  " << cell(s, 1) << " " << cell(s, 2);
      // The pk field is the column's place in the primary key, from 1, and 0 outside it; the
      // second column of a composite key has 2, so the test is against "0".
      if (cell(s, 5) != "0") out << " pk";
      if (cell(s, 3) == "1") out << " not null";
      if (sqlite3_column_type(s, 4) != SQLITE_NULL) out << " default " << cell(s, 4);
      out << "\n";
    });
    each_row(db, "PRAGMA foreign_key_list(\"" + table + "\")", [&](sqlite3_stmt* s) {
      out << "  fk " << cell(s, 3) << " -> " << cell(s, 2) << "(" << cell(s, 4) << ") on delete "
          << cell(s, 6) << "\n";
    });
    each_row(db, "PRAGMA index_list(\"" + table + "\")", [&](sqlite3_stmt* s) {
      // Origin "u" marks an index made by a UNIQUE constraint. Its name is generated, so the
      // columns are printed instead.
      if (cell(s, 3) != "u") return;
      out << "  unique (";
      std::string sep;
      each_row(db, "PRAGMA index_info(\"" + cell(s, 1) + "\")", [&](sqlite3_stmt* c) {
        out << sep << cell(c, 2);
        sep = ", ";
      });
      out << ")\n";
    });
  }
  std::vector<std::pair<std::string, std::string>> indexes;
  // Automatic indexes have no SQL text and are left out here.
  each_row(db,
           "SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
           "ORDER BY name",
           [&](sqlite3_stmt* s) { indexes.emplace_back(cell(s, 0), cell(s, 1)); });
  for (const auto& [name, table] : indexes) {
    bool unique = false;
    each_row(db, "PRAGMA index_list(\"" + table + "\")", [&](sqlite3_stmt* s) {
      if (cell(s, 1) == name) unique = cell(s, 2) == "1";
    });
    out << (unique ? "unique index " : "index ") << name << " on " << table << " (";
    std::string sep;
    each_row(db, "PRAGMA index_xinfo(\"" + name + "\")", [&](sqlite3_stmt* s) {
      // index_xinfo also lists columns that SQLite appends, such as the rowid; key is "1" for the
      // declared ones.
      if (cell(s, 5) != "1") return;
      out << sep << cell(s, 2) << (cell(s, 3) == "1" ? " DESC" : "");
      sep = ", ";
    });
    out << ")\n";
  }
  // Trigger bodies are not printed, so a change inside one does not show in the dump.
  each_row(db, "SELECT name, tbl_name FROM sqlite_master WHERE type = 'trigger' ORDER BY name",
           [&](sqlite3_stmt* s) { out << "trigger " << cell(s, 0) << " on " << cell(s, 1) << "\n"; });
  return out.str();
}

}  // namespace quillmere::testing_storage
