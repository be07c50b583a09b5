/*
 * Helpers that let the backup tests make a SQLite file, query it and read its raw bytes. Failures
 * of the script or of preparing a query are thrown as exceptions, so they surface in the test that
 * caused them.
 */
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "support/sqlite/sqlite_handles.h"

namespace quillmere::testing {

// A SQLite file for the backup tests, written with the given script.
inline void write_sqlite_file(const std::filesystem::path& path, const std::string& script) {
  sqlite3* raw = nullptr;
  sqlite3_open(path.c_str(), &raw);
  // sqlite3_open usually hands back a handle even when it fails, and that one must be closed too.
  // An open error then surfaces in the exec below.
  SqlitePtr db(raw);
  char* error = nullptr;
  if (sqlite3_exec(db.get(), script.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    // SQLite allocated the message, so it is copied before being freed.
    std::string text = error != nullptr ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error(text);
  }
}

// The rows of one query, each row's values joined by "|", rows joined by "\n".
inline std::string sqlite_rows(const std::filesystem::path& path, const std::string& query) {
  sqlite3* raw = nullptr;
  // Read-only and without the create flag: a missing file makes the prepare below fail instead of
  // producing an empty database.
  sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  SqlitePtr db(raw);
  sqlite3_stmt* stmt_raw = nullptr;
  if (sqlite3_prepare_v2(db.get(), query.c_str(), -1, &stmt_raw, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db.get()));
  }
  SqliteStmtPtr stmt(stmt_raw);
  std::string out;
  while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
    if (!out.empty()) out += "\n";
    for (int i = 0; i < sqlite3_column_count(stmt.get()); ++i) {
      if (i > 0) out += "|";
      // The pointer is valid only until the next step, so the text is copied at once. SQL NULL
      // comes back as a null pointer.
      const unsigned char* text = sqlite3_column_text(stmt.get(), i);
      out += text == nullptr ? "NULL" : reinterpret_cast<const char*>(text);
    }
  }
  return out;
}

inline std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace quillmere::testing
