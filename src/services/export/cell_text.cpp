#include "services/export/cell_text.h"

#include <cmath>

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
    case CellType::Int:
    case CellType::UInt:
      // Their JSON text is the text: "true", the digits.
      out += cell.json_text;
      return;
    case CellType::Double:
      if (const char* special = float_special_text(cell.double_value)) {
        out += special;
      } else {
        // The shortest round-trip digits, as the rows wrote them.
        out += cell.json_text;
      }
      return;
    case CellType::Text:
    case CellType::Json:
      out += cell.text;
      return;
  }
}

}  // namespace quillmere
