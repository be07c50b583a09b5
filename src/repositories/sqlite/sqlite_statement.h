#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/sqlite/sqlite_handles.h"

namespace quillmere {

class StatementCache;

// One prepared statement in use. Bind, step, read the current row. Every failure throws
// SqliteError. A statement taken from a cache goes back to it, reset, when this object ends.
// Parameters are numbered from 1, columns from 0.
class Statement {
 public:
  Statement(SqliteStmtPtr stmt, std::string sql, StatementCache* cache);
  Statement(Statement&&) noexcept;
  Statement& operator=(Statement&&) = delete;
  ~Statement();

  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, std::int64_t value);
  // Null when absent.
  Statement& bind_optional(int index, const std::optional<std::string>& text);
  Statement& bind_optional(int index, const std::optional<std::int64_t>& value);
  Statement& bind_null(int index);

  // True while a row is current; false once the statement has run to its end.
  bool step();
  // Runs the statement to its end, discarding rows.
  void run();
  // Makes the statement ready to run again; its bindings stay until bound anew.
  void reset();
  // Steps once and requires a row (SqliteError::no_rows otherwise).
  void step_row();

  bool is_null(int column) const;
  // Strict readers: a value of another storage class fails, as does null for the non-optional ones.
  std::string text(int column) const;
  std::optional<std::string> optional_text(int column) const;
  std::int64_t int64(int column) const;
  std::optional<std::int64_t> optional_int64(int column) const;
  // A REAL, or an INTEGER taken as its floating-point value; none for NULL.
  std::optional<double> optional_real(int column) const;

 private:
  [[noreturn]] void wrong_type(int column, int expected) const;
  void check_bind(int rc) const;

  SqliteStmtPtr stmt_;
  std::string sql_;
  StatementCache* cache_;
};

}  // namespace quillmere
