#include "support/result_rows_json.h"

#include <nlohmann/json.hpp>

namespace quillmere::testing {

ResultRows rows_of(const Json& rows) {
  ResultRows out;
  for (const Json& row : rows) {
    for (const Json& cell : row) out.add_json(cell);
    out.end_row();
  }
  return out;
}

Json row_json(const ResultRows& rows, std::size_t row) {
  Json out = Json::array();
  for (std::size_t column = 0; column < rows.cell_count(row); ++column)
    out.push_back(rows.cell_json(row, column));
  return out;
}

Json rows_json(const ResultRows& rows) {
  Json out = Json::array();
  for (std::size_t row = 0; row < rows.size(); ++row) out.push_back(row_json(rows, row));
  return out;
}

}  // namespace quillmere::testing
