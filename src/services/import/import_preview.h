#pragma once

#include <cstdint>
#include <string>

#include "services/import/import_records.h"
#include "support/json/json.h"

namespace quillmere {

// What a CSV or JSON file holds, for the front end to show before an import: {"columns", "rows"
// (at most `limit`; a bad record or a non-object item is left out but uses up a place),
// "totalRows", "format"}. Only reads the file. RES_003 for the "sql" and "excel" formats;
// IMPORT_002 and IMPORT_003 when the file cannot be read or parsed.
Json preview_import_file(const std::string& file_path, const CsvPreviewOptions& options, ImportFormat format,
                         std::uint64_t limit);

// The beginning of a SQL script: {"content" (at most `max_bytes`, cut before the last line feed
// when the file is longer), "truncated", "totalBytes", "statementCount" (the semicolons in the
// content)}. IMPORT_002 "Failed to read SQL file: {}" when it cannot be read or is not UTF-8.
Json preview_sql_file(const std::string& file_path, std::uint64_t max_bytes);

}  // namespace quillmere
