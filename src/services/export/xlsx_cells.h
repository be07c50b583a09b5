#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmere {

// The cell elements of a worksheet's XML (SpreadsheetML), appended to `out`. Rows and columns
// are 0-based; the reference is written in A1 form.

// The reference of a cell ("A1", "XFD1048576").
void append_xlsx_reference(std::string& out, std::uint32_t row, std::uint32_t column);

// A number cell: the shortest text that reads back as the same double (finite values only).
void append_xlsx_number_cell(std::string& out, std::uint32_t row, std::uint32_t column, double value);
void append_xlsx_bool_cell(std::string& out, std::uint32_t row, std::uint32_t column, bool value);
// An inline text cell of well-formed UTF-8 text: markup characters are escaped, and control
// characters XML cannot hold are written in the sheet's own escape (_x0001_).
void append_xlsx_text_cell(std::string& out, std::uint32_t row, std::uint32_t column, std::string_view text);

}  // namespace quillmere
