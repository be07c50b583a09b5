#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "repositories/sqlite/sqlite_error.h"
#include "repositories/sqlite/sqlite_statement.h"
#include "support/time/utc_datetime.h"

namespace quillmere {

// Column readers of the catalogue tables; a value of another kind throws SqliteError (a column
// conversion failure).
std::int32_t read_i32_column(const Statement& row, int column);
bool read_bool_column(const Statement& row, int column);
UtcDateTime read_datetime_column(const Statement& row, int column);
std::optional<UtcDateTime> read_optional_datetime_column(const Statement& row, int column);

// Runs `body`, turning SQLite failures into the AppError of the application database mapping.
template <class Body>
auto with_sqlite_errors(Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const SqliteError& e) {
    throw app_error_from_sqlite(e);
  }
}

}  // namespace quillmere
