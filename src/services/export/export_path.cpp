/*
 * Checks and prepares an export's target path before writing, and moves the finished file into
 * place afterwards. Both steps turn file system failures into the export's own errors.
 */
#include "services/export/export_path.h"

#include <system_error>

#include "services/database/export_write.h"
#include "support/error/app_error.h"
#include "support/error/import_export_errors.h"

namespace quillmere {
namespace {

std::string reason(const std::error_code& error) { return IoError{error.value()}.text(); }

bool names_directory(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::is_directory(path, ignored);
}

}  // namespace

void prepare_export_path(const std::filesystem::path& path) {
  if (names_directory(path)) {
    std::error_code error;
    const bool empty = std::filesystem::is_empty(path, error);
    // A failed check keeps its own error, while a folder with entries is given
    // directory_not_empty, so both leave through the throw below.
    if (!error && !empty) error = std::make_error_code(std::errc::directory_not_empty);
    if (error) {
      throw export_directory_remove_error(path.string(), reason(error));
    }
  }
  const std::filesystem::path parent = path.parent_path();
  // A bare file name such as "out.csv" has no parent part, so there is no folder to create.
  if (parent.empty()) return;
  std::error_code error;
  if (std::filesystem::exists(parent, error)) return;
  std::filesystem::create_directories(parent, error);
  if (error) {
    throw AppError(AppErrorKind::EXPORT_001,
                   "Cannot create output directory " + parent.string() + ": " + reason(error));
  }
}

void commit_staged_export(StagedOutput& staged) {
  const std::optional<StagedOutput::CommitFailure> failure = staged.commit();
  if (!failure) return;
  // The commit looks at the folder again, as it may have gained entries since prepare_export_path
  // ran.
  if (failure->removing_folder) {
    throw export_directory_remove_error(staged.target().string(), reason(failure->error));
  }
  throw_export_io_error(IoError{failure->error.value()});
}

}  // namespace quillmere
