#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/database/result_column.h"
#include "domain/database/result_rows.h"
#include "providers/database/sqlite/sqlite_reply_budget_internal.h"
#include "support/json/json.h"

namespace quillmere::sqlite {

// The storage classes met in one result column. SQLite types values, not columns, so a column's
// value kind is what its values turned out to be, with the declared type deciding when no value
// says more (no rows, or only NULLs).
struct SeenClasses {
  bool integer = false;
  bool real = false;
  bool text = false;
  bool blob = false;
  bool null = false;

  void note(int storage_class);
};

// The value kind of a declared column type by SQLite's affinity rules: Int64, String, Bytes
// (BLOB), Float64 (REAL), or none for NUMERIC affinity and for no declared type.
std::optional<ParamKind> declared_affinity_kind(std::string decl);

// Appends the current row to `rows`, noting each cell's storage class in `seen` (grown to the
// column count): INTEGER as numbers, REAL as numbers (the infinities, which JSON has no number
// for, as the texts "Infinity" and "-Infinity"), TEXT as text (invalid UTF-8 replaced by U+FFFD,
// so any stored text can be written), BLOB as Base64 text, NULL as null. Each value is charged to
// `budget` as it is read; throws past its caps.
void read_row(sqlite3_stmt* stmt, std::vector<SeenClasses>& seen, ReplyBudget& budget, ResultRows& rows);

// One ResultColumn per column of the prepared statement. "type" is the declared type, or for an
// expression the storage class its values had ("INTEGER", "REAL", "TEXT", "BLOB", "NULL", or
// "ANY" when they had several). A column taken straight from a table is editable and carries
// that table column's NOT NULL, primary-key and AUTOINCREMENT facts; an expression is read-only
// and nullable. `seen` has one entry per column (empty entries when no row was read).
std::vector<ResultColumn> describe_columns(sqlite3* db, sqlite3_stmt* stmt,
                                           const std::vector<SeenClasses>& seen);

}  // namespace quillmere::sqlite
