#pragma once

#include "services/import/import_records.h"

namespace quillmere {

class ImportService;

// The bodies of the CSV and JSON imports, run while the caller holds the service's ImportRun:
// each reads its file, resolves the target table's columns, turns every record or object into a
// row keyed by target column (through the column mapping), and writes the rows in batches
// (`batchSize`, 1000 by default) with the batch writer. Row and batch errors are collected in the
// result, or stop the import without `skipErrors`; with it, a bulk batch that failed (which
// stored none of its rows) is written again row by row, each failing row reported as
// "Row {n}: {error}". Progress goes out every 100th row. Throws
// what fails before the first row: reading, parsing, the header, column resolution.
FileImportResult import_csv_rows(ImportService& service, const ImportProgressCallback* progress,
                                 const ImportConfig& config);
FileImportResult import_json_rows(ImportService& service, const ImportProgressCallback* progress,
                                  const ImportConfig& config);

}  // namespace quillmere
