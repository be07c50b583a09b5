/*
 * Turns the output lines of a backup or restore tool into progress records. A line holding the
 * tracker's marker advances its counters, and every line, marked or not, yields a record with the
 * current percentage, size and time. Percentages worked out here stop at 99; 100 is set only in
 * the success record. Sizes that cannot be read count as zero, so a file that does not exist yet
 * does not fail the job.
 */
#include "providers/backup_restore/utils/progress.h"

#include <algorithm>

namespace quillmere {
namespace fs = std::filesystem;

// Uses the first two delimiters: a "b c" d gives b c. Two adjacent ones give an empty view, not
// nullopt. The result points into `line` and must not outlive it.
std::optional<std::string_view> text_between(std::string_view line, char delimiter) {
  auto first = line.find(delimiter);
  if (first == std::string_view::npos) return std::nullopt;
  auto second = line.find(delimiter, first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  return line.substr(first + 1, second - first - 1);
}

namespace {

// The prefix may stand anywhere in the line. From the next word it keeps what follows the first
// dot, so shop.users.old gives users.old; a word without a dot gives nullopt.
std::optional<std::string_view> after_prefix(std::string_view line, const std::string& prefix) {
  auto at = line.find(prefix);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + prefix.size());
  constexpr std::string_view kSpaces = " \t\r\n\f\v";
  auto begin = rest.find_first_not_of(kSpaces);
  if (begin == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(begin);
  std::string_view word = rest.substr(0, rest.find_first_of(kSpaces));
  auto dot = word.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return word.substr(dot + 1);
}

std::optional<std::string_view> table_name(const TableNameRule& rule, std::string_view line) {
  if (std::holds_alternative<DoubleQuoted>(rule)) return text_between(line, '"');
  if (std::holds_alternative<Backquoted>(rule)) return text_between(line, '`');
  return after_prefix(line, std::get<AfterPrefix>(rule).prefix);
}

// Adds up only the files directly inside a folder, not those in subfolders. An entry that cannot
// be read, perhaps because it vanished meanwhile, is skipped. A plain file is measured even when a
// folder was expected.
std::uint64_t bytes_written(const fs::path& path, bool is_dir) {
  std::error_code error;
  if (!is_dir) return file_size_or_zero(path);
  if (fs::is_regular_file(path, error)) return file_size_or_zero(path);
  if (!fs::is_directory(path, error)) return 0;
  std::uint64_t total = 0;
  fs::directory_iterator it(path, error);
  if (error) return 0;
  for (const auto& entry : it) {
    std::error_code entry_error;
    if (!entry.is_regular_file(entry_error)) continue;
    auto size = entry.file_size(entry_error);
    if (!entry_error) total += size;
  }
  return total;
}

}  // namespace

std::uint64_t file_size_or_zero(const fs::path& path) {
  std::error_code error;
  auto size = fs::file_size(path, error);
  // On failure file_size returns the largest possible value, which must not reach a total.
  return error ? 0 : size;
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point started) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
          .count());
}

BackupProgress progress_start(std::string object, std::uint32_t total) {
  BackupProgress record;
  record.current_object = std::move(object);
  // Zero means the total is unknown, so the field stays unset.
  if (total != 0) record.objects_total = total;
  return record;
}

BackupProgress progress_success(std::string object, std::uint64_t bytes, std::uint64_t elapsed) {
  BackupProgress record;
  record.percent = 100;
  record.current_object = std::move(object);
  record.bytes_processed = bytes;
  record.elapsed_ms = elapsed;
  record.status = BackupProgressStatus::Success;
  return record;
}

// For an unknown total: climbs quickly, then ever more slowly towards 99. 0 gives 0, 1 gives about
// 22.8 and 10 gives 74.25.
float count_curve(std::uint64_t n) {
  double value = (1.0 - 1.0 / (0.3 * static_cast<double>(n) + 1.0)) * 99.0;
  return static_cast<float>(std::min(value, 99.0));
}

float restore_percent(std::uint64_t n, std::uint64_t total) {
  if (n == 0) return 0;
  if (total != 0) {
    // 1 of 4 gives 25, while 4 of 4 gives 99.
    return static_cast<float>(std::min(static_cast<double>(n) / static_cast<double>(total) * 100.0, 99.0));
  }
  return count_curve(n);
}

BackupProgress process_progress_line(ProgressTracker& tracker, std::string_view line) {
  if (line.find(tracker.marker) != std::string_view::npos) {
    tracker.completed.fetch_add(1);
    if (tracker.total_bytes != 0) {
      if (auto name = table_name(tracker.name_rule, line)) {
        auto size = tracker.table_sizes.find(std::string(*name));
        // A name missing from the size table still counts as a completed object but adds no bytes.
        if (size != tracker.table_sizes.end()) tracker.done_bytes.fetch_add(size->second);
      }
    }
  }
  const std::uint64_t completed = tracker.completed.load();
  float percent = 0;
  if (tracker.total_bytes != 0) {
    double share = static_cast<double>(tracker.done_bytes.load()) / static_cast<double>(tracker.total_bytes);
    // Maps the share onto 5 to 99: none done gives 5, half gives 52. The cap holds if more bytes
    // are credited than the total.
    percent = static_cast<float>(std::min(share * 94.0 + 5.0, 99.0));
  } else if (completed != 0) {
    percent = count_curve(completed);
  }
  BackupProgress record;
  record.percent = percent;
  record.current_object = std::string(line);
  record.objects_completed = static_cast<std::uint32_t>(completed);
  if (tracker.total_objects != 0) record.objects_total = tracker.total_objects;
  // Measured anew for each line, so a folder is listed once per line.
  record.bytes_processed = bytes_written(tracker.output_path, tracker.output_is_dir);
  record.elapsed_ms = elapsed_ms(tracker.started);
  record.status = BackupProgressStatus::Running;
  return record;
}

}  // namespace quillmere
