#pragma once

#include <optional>
#include <string>

#include "services/import/import_records.h"

namespace quillmere {

class ImportService;

// The body of the SQL import, run while the caller holds the service's ImportRun: the script is
// decoded strictly, split with the connection's dialect, checked by the preflight and run
// statement by statement as one transaction of a session of its own (MySQL and MariaDB first
// select the target database with USE). Either everything is committed, or it is rolled back and
// the result holds one entry naming the statement that failed; a cancel ends it rolled back and
// marked cancelled. Throws what fails before anything ran: an engine without SQL (RES_003),
// skip-errors (IMPORT_003), reading and decoding, the splitter's and the preflight's refusals, an
// empty script.
FileImportResult import_sql_script(ImportService& service, const ImportProgressCallback* progress,
                                   const ImportConfig& config);

// The script as UTF-8 text without a leading byte-order mark; IMPORT_002 when it cannot be read
// or decoded.
std::string read_sql_script_text(const std::string& file_path, const std::optional<std::string>& encoding);

}  // namespace quillmere
