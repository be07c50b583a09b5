#include "services/export/export_path.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "services/database/export_write.h"
#include "support/crypto/uuid.h"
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
    if (!error && !empty) error = std::make_error_code(std::errc::directory_not_empty);
    if (error) {
      throw export_directory_remove_error(path.string(), reason(error));
    }
  }
  const std::filesystem::path parent = path.parent_path();
  if (parent.empty()) return;
  std::error_code error;
  if (std::filesystem::exists(parent, error)) return;
  std::filesystem::create_directories(parent, error);
  if (error) {
    throw AppError(AppErrorKind::EXPORT_001,
                   "Cannot create output directory " + parent.string() + ": " + reason(error));
  }
}

StagedExportFile::StagedExportFile(std::filesystem::path target) : target_(std::move(target)) {
  staged_ = target_.parent_path() /
            ("." + target_.filename().string() + "." + random_uuid_v4().substr(0, 8) + ".part");
}

StagedExportFile::~StagedExportFile() {
  if (committed_) return;
  std::error_code ignored;
  std::filesystem::remove(staged_, ignored);
}

std::filesystem::path StagedExportFile::directory() const {
  const std::filesystem::path parent = target_.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

void StagedExportFile::commit() {
  if (names_directory(target_)) {
    std::error_code error;
    std::filesystem::remove(target_, error);
    if (error) {
      throw export_directory_remove_error(target_.string(), reason(error));
    }
  }
  if (std::rename(staged_.c_str(), target_.c_str()) != 0) throw_export_io_error(IoError{errno});
  committed_ = true;
}

}  // namespace quillmere
