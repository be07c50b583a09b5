/*
 * Turns result cells into plain text and joins a row's primary-key cells into its row key. The key
 * column indexes are worked out once and then reused for each row, so keying a whole batch and
 * keying rows one at a time go through the same append step.
 */
#include "providers/database/runtime/result_text.h"

#include <nlohmann/json.hpp>

#include "domain/database/result_column.h"
#include "support/json/json_text_append.h"

namespace quillmere {
namespace {

// Appends json_value_to_text of the cell, straight from the stored cell where that text is the
// cell's own (no document is made for a key of integers or texts); answers whether it is null.
bool append_cell_text(std::string& out, const ResultRows& rows, std::size_t row, std::size_t column) {
  // A row with too few cells counts as null in that column, so its key gets the position as well.
  if (column >= rows.cell_count(row)) return true;
  const ResultRows::CellView cell = rows.cell(row, column);
  switch (cell.type) {
    case CellType::Null:
      return true;
    case CellType::Bool:
      out += cell.boolean ? "true" : "false";
      return false;
    case CellType::Int:
      append_json_integer(out, cell.int_value);
      return false;
    case CellType::UInt:
      append_json_integer(out, cell.uint_value);
      return false;
    case CellType::Text:
      out += cell.text;
      return false;
    // These take the slower path through a JSON value, which keeps their text equal to
    // json_value_to_text.
    case CellType::Double:
    case CellType::Json:
      break;
  }
  out += json_value_to_text(rows.cell_json(row, column));
  return false;
}

}  // namespace

std::string json_value_to_text(const Json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

std::vector<std::size_t> primary_key_columns(const std::vector<ResultColumn>& columns) {
  std::vector<std::size_t> key_columns;
  // Indexes follow the result's column order, which fixes the order of the parts in each key.
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].primary_key) key_columns.push_back(i);
  }
  return key_columns;
}

void append_row_key(RowKeys& keys, const ResultRows& rows, std::size_t row, std::uint64_t position,
                    const std::vector<std::size_t>& key_columns) {
  keys.append_with([&](std::string& key) {
    if (key_columns.empty()) return append_json_integer(key, position);
    bool has_null = false;
    for (std::size_t k = 0; k < key_columns.size(); ++k) {
      if (k > 0) key += ':';
      if (append_cell_text(key, rows, row, key_columns[k])) has_null = true;
    }
    // A null adds no text, just like an empty string, so the position tells such rows apart: cells
    // 7 and null at position 12 give "7::12".
    if (has_null) {
      key += ':';
      append_json_integer(key, position);
    }
  });
}

RowKeys compute_row_keys(const ResultRows& rows, std::uint64_t first_position,
                         const std::vector<ResultColumn>& columns) {
  const std::vector<std::size_t> key_columns = primary_key_columns(columns);
  RowKeys keys;
  keys.reserve(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r)
    append_row_key(keys, rows, r, first_position + r, key_columns);
  return keys;
}

}  // namespace quillmere
