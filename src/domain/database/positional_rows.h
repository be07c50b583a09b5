#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "support/json/json.h"

namespace quillmere {

// Rows by the place of their values: `columns` names them once, and `cells` holds every row's
// values in that order, row after row. A discarded value (Json::value_t::discarded) stands for a
// column the row does not name: the statement builders write it as NULL, and leave out a column
// that no row of a statement names.
struct PositionalRows {
  std::vector<std::string> columns;
  std::vector<Json> cells;

  std::size_t size() const { return columns.empty() ? 0 : cells.size() / columns.size(); }
};

// Rows of JSON objects by place: the union of their keys in first-seen order; a row that is not an
// object names no column.
PositionalRows positional_rows(const std::vector<Json>& rows);

// Row `row` of `rows` alone, with the same columns.
PositionalRows positional_row(const PositionalRows& rows, std::size_t row);

}  // namespace quillmere
