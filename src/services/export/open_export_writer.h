#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/database/result_column.h"
#include "services/export/csv_options.h"
#include "services/export/export_format.h"
#include "services/export/export_writer.h"
#include "services/export/sql_writer.h"

namespace quillmere {

// What opens the writer of one export's format.
struct WriterSetup {
  ExportFormat format = ExportFormat::Csv;
  std::optional<CsvExportOptions> csv_options;  // csv
  SqlTarget sql;                                // sql; json reads the engine from its style
  std::optional<std::string> prologue;          // sql: the table's CREATE statement
};

// The format's writer over `path` for these columns; an Excel workbook keeps its temporary data
// beside `path`. Throws EXPORT_001.
std::unique_ptr<ExportWriter> open_export_writer(const WriterSetup& setup, const std::filesystem::path& path,
                                                 const std::vector<ResultColumn>& columns);

}  // namespace quillmere
