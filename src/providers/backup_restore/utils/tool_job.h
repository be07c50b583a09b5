#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "domain/backup_restore/ports/backup_records.h"
#include "providers/backup_restore/utils/process_runner.h"
#include "providers/backup_restore/utils/progress.h"
#include "support/error/app_error.h"

namespace quillmere {

// The end of a job a command-line tool did.

// A tool that exited non-zero ends the job: `kind` "{failed} (exit code {}): {standard error}".
void refuse_failed_tool(const ProcessOutput& output, AppErrorKind kind, std::string_view failed);

// The final "{message}" progress and the result for `path` of `size` bytes, with the tool's
// standard error as its output when it wrote any.
BackupResult completed_tool_job(std::string_view message, std::string path, std::uint64_t size,
                                std::chrono::steady_clock::time_point started, ProcessOutput output,
                                const ProgressCallback& progress);

}  // namespace quillmere
