#pragma once

#include <string>

#include "domain/database/result_rows.h"

namespace quillmere {

// Appends a cell as the CSV writers show it: null as nothing, booleans "true" / "false", numbers
// as their JSON text (a float without one as its float_special_text), a text unchanged, an array or object as
// its compact JSON text.
void append_cell_text(std::string& out, const ResultRows::CellView& cell);

// NaN, Infinity or -Infinity for a float JSON has no number for (the texts the engines and the
// import read back); nothing for a finite value.
const char* float_special_text(double value);

}  // namespace quillmere
