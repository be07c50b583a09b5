#include "services/export/cell_text.h"

#include <cmath>

#include "support/json/json_text_append.h"

namespace quillmere {

const char* float_special_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  return nullptr;
}

void append_cell_text(std::string& out, const ResultRows::CellView& cell) {
  switch (cell.type) {
    case CellType::Null:
      return;
    case CellType::Bool:
      out += cell.boolean ? "true" : "false";
      return;
    case CellType::Int:
      out += std::to_string(cell.int_value);
      return;
    case CellType::UInt:
      out += std::to_string(cell.uint_value);
      return;
    case CellType::Double:
      if (const char* special = float_special_text(cell.double_value)) {
        out += special;
      } else {
        append_json_double(out, cell.double_value);
      }
      return;
    case CellType::Text:
    case CellType::Json:
      out += cell.text;
      return;
  }
}

}  // namespace quillmere
