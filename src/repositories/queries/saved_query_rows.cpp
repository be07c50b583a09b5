#include "repositories/queries/saved_query_rows.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include "repositories/connections/catalogue_columns.h"
#include "support/text/utf8_validate.h"

namespace quillmere {

namespace {

// Texts go to the front end as JSON, which holds UTF-8 only: bytes of another encoding would show
// altered and save back changed, so such a row is refused instead.
std::string utf8_text(const Statement& row, int column) {
  std::string text = row.text(column);
  if (const auto fault = utf8_error(text)) {
    throw SqliteError(SQLITE_MISMATCH, fmt::format("Invalid UTF-8 text at index: {}: {}", column, *fault));
  }
  return text;
}

std::optional<std::string> optional_utf8_text(const Statement& row, int column) {
  if (row.is_null(column)) return std::nullopt;
  return utf8_text(row, column);
}

std::optional<std::int32_t> optional_i32(const Statement& row, int column) {
  if (row.is_null(column)) return std::nullopt;
  return read_i32_column(row, column);
}

// Rows written before the language column, or by hand, still read: anything unreadable is SQL.
QueryLanguage language_column(const Statement& row, int column) {
  try {
    return query_language_from_stored(row.text(column));
  } catch (const SqliteError&) {
    return QueryLanguage::Sql;
  }
}

}  // namespace

SavedQuery saved_query_from_row(const Statement& row) {
  SavedQuery query;
  query.id = utf8_text(row, 0);
  query.name = utf8_text(row, 1);
  optional_utf8_text(row, 2);  // the database column is checked, then dropped: the record has none
  query.query = utf8_text(row, 3);
  query.query_language = language_column(row, 4);
  query.description = optional_utf8_text(row, 5);
  query.folder_id = optional_utf8_text(row, 6);
  query.position = optional_i32(row, 7);
  query.tags = tags_from_stored(utf8_text(row, 8));
  query.last_executed_at = read_optional_datetime_column(row, 9);
  query.execution_count = optional_i32(row, 10);
  query.average_execution_time = optional_i32(row, 11);
  query.created_at = read_datetime_column(row, 12);
  query.updated_at = read_datetime_column(row, 13);
  return query;
}

std::optional<std::int64_t> widen_i32(const std::optional<std::int32_t>& value) {
  if (!value) return std::nullopt;
  return *value;
}

QueryFolder query_folder_from_row(const Statement& row) {
  QueryFolder folder;
  folder.id = utf8_text(row, 0);
  folder.name = utf8_text(row, 1);
  folder.parent_id = optional_utf8_text(row, 2);
  folder.connection_id = optional_utf8_text(row, 3);
  folder.position = optional_i32(row, 4);
  if (const auto expanded = row.optional_int64(5)) folder.expanded = *expanded != 0;
  folder.description = optional_utf8_text(row, 6);
  folder.color = optional_utf8_text(row, 7);
  folder.icon = optional_utf8_text(row, 8);
  folder.created_at = read_datetime_column(row, 9);
  folder.updated_at = read_datetime_column(row, 10);
  return folder;
}

}  // namespace quillmere
