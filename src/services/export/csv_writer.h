#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "domain/database/result_column.h"
#include "services/export/csv_options.h"
#include "services/export/export_writer.h"

namespace quillmere {

// Creates the file and writes the header record of the columns' names (unless the options turn
// it off). Rows are written in the header's column order, matched to each chunk's columns by
// map_columns_by_name. Fields holding the delimiter, the quote, CR or LF are quoted, a quote
// inside doubled; an empty text (or other empty value) is two quotes and a null is nothing, so
// the import tells them apart; a record that would write no byte (no fields, one null) is two
// quotes.
// Throws EXPORT_001 with the system's text when the file cannot be created or written.
std::unique_ptr<ExportWriter> open_csv_writer(const std::filesystem::path& path,
                                              const std::vector<ResultColumn>& columns,
                                              const std::optional<CsvExportOptions>& options);

}  // namespace quillmere
