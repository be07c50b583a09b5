/*
 * Converts stored values to narrower or richer types and reports one that does not fit as
 * SqliteError, so with_sqlite_errors treats bad data like a failed query.
 */
#include "repositories/connections/catalogue_columns.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <limits>

namespace quillmere {

std::int32_t read_i32_column(const Statement& row, int column) {
  const std::int64_t value = row.int64(column);
  // Checked before the cast: 2147483648 is refused, not wrapped to a negative number.
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    throw SqliteError(SQLITE_RANGE,
                      fmt::format("Integral value out of range at index {}: {}", column, value));
  }
  return static_cast<std::int32_t>(value);
}

bool read_bool_column(const Statement& row, int column) { return row.int64(column) != 0; }

UtcDateTime read_datetime_column(const Statement& row, int column) {
  const std::string text = row.text(column);
  auto value = parse_utc_datetime(text);
  if (!value) {
    throw SqliteError(
        SQLITE_MISMATCH,
        fmt::format("Conversion error from type Text at index: {}, invalid date-time \"{}\"", column, text));
  }
  return *value;
}

std::optional<UtcDateTime> read_optional_datetime_column(const Statement& row, int column) {
  // Only NULL means no value; text that does not parse still throws.
  if (row.is_null(column)) return std::nullopt;
  return read_datetime_column(row, column);
}

}  // namespace quillmere
