#pragma once

#include <stdexcept>
#include <string>

#include "support/error/app_error.h"

struct sqlite3;

namespace quillmere {

// A failure of the SQLite layer: the library's result code and its message. `no_rows` marks a
// statement that had to return a row and returned none.
class SqliteError : public std::runtime_error {
 public:
  SqliteError(int code, std::string message) : std::runtime_error(std::move(message)), code_(code) {}

  static SqliteError no_rows();

  int code() const { return code_; }
  bool is_no_rows() const { return no_rows_; }

 private:
  int code_;
  bool no_rows_ = false;
};

// The connection's last error.
[[noreturn]] void throw_sqlite_error(sqlite3* db);

// No rows becomes RES_001 "Resource not found"; everything else SYS_004 with the error's text.
AppError app_error_from_sqlite(const SqliteError& error);

}  // namespace quillmere
