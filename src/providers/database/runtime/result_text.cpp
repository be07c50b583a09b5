#include "providers/database/runtime/result_text.h"

#include <nlohmann/json.hpp>

#include "domain/database/result_column.h"

namespace quillmere {

std::string json_value_to_text(const Json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

std::vector<std::string> compute_row_keys(const ResultRows& rows, std::uint64_t first_position,
                                          const std::vector<ResultColumn>& columns) {
  std::vector<std::size_t> key_columns;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].primary_key) key_columns.push_back(i);
  }
  std::vector<std::string> keys;
  keys.reserve(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::string position = std::to_string(first_position + r);
    if (key_columns.empty()) {
      keys.push_back(position);
      continue;
    }
    std::string key;
    bool has_null = false;
    for (std::size_t k = 0; k < key_columns.size(); ++k) {
      const std::size_t column = key_columns[k];
      const Json cell = column < rows.cell_count(r) ? rows.cell_json(r, column) : Json();
      if (cell.is_null()) has_null = true;
      if (k > 0) key += ':';
      key += json_value_to_text(cell);
    }
    if (has_null) key += ":" + position;
    keys.push_back(std::move(key));
  }
  return keys;
}

}  // namespace quillmere
