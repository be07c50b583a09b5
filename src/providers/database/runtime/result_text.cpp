#include "providers/database/runtime/result_text.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "domain/database/result_column.h"

namespace quillmere {

std::string json_value_to_text(const Json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

std::vector<std::size_t> primary_key_columns(const std::vector<ResultColumn>& columns) {
  std::vector<std::size_t> key_columns;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].primary_key) key_columns.push_back(i);
  }
  return key_columns;
}

std::string row_key(const ResultRows& rows, std::size_t row, std::uint64_t position,
                    const std::vector<std::size_t>& key_columns) {
  if (key_columns.empty()) return std::to_string(position);
  std::string key;
  bool has_null = false;
  char digits[24];
  for (std::size_t k = 0; k < key_columns.size(); ++k) {
    const std::size_t column = key_columns[k];
    if (k > 0) key += ':';
    const ResultRows::CellView cell =
        column < rows.cell_count(row) ? rows.cell(row, column) : ResultRows::CellView{};
    // Texts and integers as their JSON text would give them, without building the value.
    switch (cell.type) {
      case CellType::Null:
        has_null = true;
        break;
      case CellType::Text:
        key += cell.text;
        break;
      case CellType::Int:
        key.append(digits, std::to_chars(digits, digits + sizeof digits, cell.int_value).ptr);
        break;
      case CellType::UInt:
        key.append(digits, std::to_chars(digits, digits + sizeof digits, cell.uint_value).ptr);
        break;
      default:
        key += json_value_to_text(rows.cell_json(row, column));
        break;
    }
  }
  if (has_null) key += ":" + std::to_string(position);
  return key;
}

std::vector<std::string> compute_row_keys(const ResultRows& rows, std::uint64_t first_position,
                                          const std::vector<ResultColumn>& columns) {
  const std::vector<std::size_t> key_columns = primary_key_columns(columns);
  std::vector<std::string> keys;
  keys.reserve(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r)
    keys.push_back(row_key(rows, r, first_position + r, key_columns));
  return keys;
}

}  // namespace quillmere
