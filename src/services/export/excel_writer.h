#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "domain/database/result_column.h"
#include "services/export/export_writer.h"

namespace quillmere {

// A workbook of one sheet (Sheet1) with the columns' names as its first row. Rows go to the
// sheet's XML in order, kept in a temporary file in `tmpdir` rather than in memory; finishing
// writes the package to `path`, which does not exist before. Each row is matched to the header as
// the CSV writer does: null stays empty, booleans and numbers (as 64-bit floating point, written
// with the shortest digits that read back as the same value) are typed cells, texts and the JSON
// text of arrays and objects are text cells. Throws EXPORT_001: "Excel sheet limit (1,048,576
// rows) exceeded — use CSV/JSON for larger exports" for the row after the sheet's last, "Row or
// column exceeds Excel's allowed limits (1,048,576 x 16,384)." for a column past the last, "String
// exceeds Excel's limit of 32,767 characters." for a longer text, and the system's or the archive
// library's text when a file cannot be written.
std::unique_ptr<ExportWriter> open_excel_writer(const std::filesystem::path& path,
                                                const std::vector<ResultColumn>& columns,
                                                const std::filesystem::path& tmpdir);

}  // namespace quillmere
