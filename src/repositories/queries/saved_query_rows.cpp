#include "repositories/queries/saved_query_rows.h"

#include "repositories/connections/catalogue_columns.h"

namespace quillmere {

namespace {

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
  query.id = row.text(0);
  query.name = row.text(1);
  row.optional_text(2);  // the database column is checked, then dropped: the record has none
  query.query = row.text(3);
  query.query_language = language_column(row, 4);
  query.description = row.optional_text(5);
  query.folder_id = row.optional_text(6);
  query.position = optional_i32(row, 7);
  query.tags = tags_from_stored(row.text(8));
  query.last_executed_at = read_optional_datetime_column(row, 9);
  query.execution_count = optional_i32(row, 10);
  query.average_execution_time = optional_i32(row, 11);
  query.created_at = read_datetime_column(row, 12);
  query.updated_at = read_datetime_column(row, 13);
  return query;
}

QueryFolder query_folder_from_row(const Statement& row) {
  QueryFolder folder;
  folder.id = row.text(0);
  folder.name = row.text(1);
  folder.parent_id = row.optional_text(2);
  folder.connection_id = row.optional_text(3);
  folder.position = optional_i32(row, 4);
  if (const auto expanded = row.optional_int64(5)) folder.expanded = *expanded != 0;
  folder.description = row.optional_text(6);
  folder.color = row.optional_text(7);
  folder.icon = row.optional_text(8);
  folder.created_at = read_datetime_column(row, 9);
  folder.updated_at = read_datetime_column(row, 10);
  return folder;
}

}  // namespace quillmere
