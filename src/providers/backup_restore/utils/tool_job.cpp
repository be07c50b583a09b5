/*
 * Closes a job done by a command-line tool. Call refuse_failed_tool first: completed_tool_job does
 * not look at the exit code and reports success for whatever output it is given.
 */
#include "providers/backup_restore/utils/tool_job.h"

#include <fmt/format.h>

namespace quillmere {

void refuse_failed_tool(const ProcessOutput& output, AppErrorKind kind, std::string_view failed) {
  if (output.exit_code == 0) return;
  throw AppError(kind, fmt::format("{} (exit code {}): {}", failed, output.exit_code, output.stderr_text));
}

BackupResult completed_tool_job(std::string_view message, std::string path, std::uint64_t size,
                                std::chrono::steady_clock::time_point started, ProcessOutput output,
                                const ProgressCallback& progress) {
  // Measured once, so the final progress record and the result state the same duration.
  const auto elapsed = elapsed_ms(started);
  send_progress(progress, progress_success(std::string(message), size, elapsed));
  BackupResult result;
  result.output_path = std::move(path);
  result.file_size = size;
  result.duration_ms = elapsed;
  if (!output.stderr_text.empty()) result.cli_output = std::move(output.stderr_text);
  return result;
}

}  // namespace quillmere
