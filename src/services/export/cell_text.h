#pragma once

#include <string>

#include "domain/database/result_rows.h"

namespace quillmere {

// Appends a cell as the CSV writers show it: null as nothing, booleans "true" / "false", numbers
// as their JSON text, a text unchanged, an array or object as its compact JSON text.
void append_cell_text(std::string& out, const ResultRows::CellView& cell);

}  // namespace quillmere
