/*
 * Turns JSON objects into one flat grid in two passes: the first collects the column names, the
 * second places the values. The grid's width must be final before any cell's index can be
 * computed.
 */
#include "domain/database/positional_rows.h"

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>

namespace quillmere {

PositionalRows positional_rows(const std::vector<Json>& rows) {
  PositionalRows positional;
  std::vector<std::string>& columns = positional.columns;
  for (const Json& row : rows) {
    if (!row.is_object()) continue;
    std::size_t i = 0;
    for (const auto& [key, value] : row.items()) {
      // Rows of one file mostly name the same columns in the same order.
      const bool in_place = i < columns.size() && columns[i] == key;
      ++i;
      if (!in_place && std::find(columns.begin(), columns.end(), key) == columns.end())
        columns.push_back(key);
    }
  }
  const std::size_t width = columns.size();
  // Starting every cell as discarded means absent keys and non-object rows need no write, and
  // later rows keep their place.
  positional.cells.assign(rows.size() * width, Json(Json::value_t::discarded));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (!rows[r].is_object()) continue;
    const Json::object_t& members = rows[r].get_ref<const Json::object_t&>();
    std::size_t c = 0;
    // With columns a, b, c, a row holding a and c misses at 1, and the search moves c to 2. The
    // first pass listed every key, so the search succeeds.
    for (const auto& [key, value] : members) {
      // Found where a row naming the columns in order has it.
      if (c >= width || columns[c] != key)
        c = static_cast<std::size_t>(std::find(columns.begin(), columns.end(), key) - columns.begin());
      positional.cells[r * width + c] = value;
      ++c;
    }
  }
  return positional;
}

PositionalRows positional_row(const PositionalRows& rows, std::size_t row) {
  PositionalRows one;
  one.columns = rows.columns;
  // Needs row below rows.size(); with three columns, row 2 covers cells 6 to 8.
  const auto first = rows.cells.begin() + static_cast<std::ptrdiff_t>(row * rows.columns.size());
  one.cells.assign(first, first + static_cast<std::ptrdiff_t>(rows.columns.size()));
  return one;
}

}  // namespace quillmere
