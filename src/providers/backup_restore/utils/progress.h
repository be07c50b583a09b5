#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "domain/backup_restore/ports/backup_restore_provider.h"

namespace quillmere {

// How a table name is cut out of a marker line.
struct DoubleQuoted {};
struct Backquoted {};
// The first word after the prefix, with everything up to its first "." removed.
struct AfterPrefix {
  std::string prefix;
};
using TableNameRule = std::variant<DoubleQuoted, Backquoted, AfterPrefix>;

// Turns a dump tool's standard-error lines into progress records for one run. The counters are
// atomic, so the engine and the runner's line callback may share the tracker.
struct ProgressTracker {
  TableNameRule name_rule;
  std::filesystem::path output_path;
  std::chrono::steady_clock::time_point started;
  std::string marker;                                // a line holding it reports one finished object
  std::map<std::string, std::uint64_t> table_sizes;  // measured before the run; may be empty
  std::uint64_t total_bytes = 0;
  std::atomic<std::uint64_t> done_bytes{0};
  std::atomic<std::uint64_t> completed{0};
  std::uint32_t total_objects = 0;  // 0 when not known
  bool output_is_dir = false;
};

// The progress record of one (trimmed) output line, marker or not.
BackupProgress process_progress_line(ProgressTracker& tracker, std::string_view line);

// The text between the first and second `delimiter`, or none.
std::optional<std::string_view> text_between(std::string_view line, char delimiter);

// The percentage of n finished objects when no size is known: rises fast and stays below 99.
float count_curve(std::uint64_t n);

// The restore rule: n of a known total, else the count curve; 0 for n = 0.
float restore_percent(std::uint64_t n, std::uint64_t total);

// The texts every engine reports at the same steps of a job.
inline constexpr const char* kBackupCompleted = "Backup completed";
inline constexpr const char* kRestoreCompleted = "Restore completed";
inline constexpr const char* kStartingRestore = "Starting restore...";
// The warning of an engine whose restore cannot be undone when it fails midway.
inline constexpr const char* kRestoreNotTransactional =
    "Restore is not transactional: on failure the target database may be left partially modified.";

// The first record of a job: percent 0, running, the total when known (not 0).
BackupProgress progress_start(std::string object, std::uint32_t total = 0);
// The last record of a successful job: percent 100.
BackupProgress progress_success(std::string object, std::uint64_t bytes, std::uint64_t elapsed);
// Hands the record to the callback when there is one.
inline void send_progress(const ProgressCallback& progress, const BackupProgress& record) {
  if (progress) progress(record);
}

// Milliseconds since `started`.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point started);

// The size of a file, 0 when it cannot be read.
std::uint64_t file_size_or_zero(const std::filesystem::path& path);

}  // namespace quillmere
