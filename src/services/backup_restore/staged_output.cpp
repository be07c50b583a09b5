/*
 * Gives a backup a temporary sibling path and renames it over the target on commit, setting an
 * existing folder aside until the new output is in.
 */
#include "services/backup_restore/staged_output.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "support/crypto/uuid.h"
#include "support/error/app_error.h"

namespace quillmere {
namespace fs = std::filesystem;
namespace {

// Stays in the target's folder because rename can't cross filesystems.
fs::path sibling(const fs::path& target, const char* purpose) {
  return target.parent_path() /
         fmt::format(".qm-{}-{}-{}", purpose, random_uuid_v4().substr(0, 8), target.filename().string());
}

bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

[[noreturn]] void move_failed(const fs::path& target, int error) {
  throw AppError(AppErrorKind::BACKUP_001,
                 fmt::format("Failed to move the backup into place at {}: {}", target.string(),
                             std::generic_category().message(error)));
}

}  // namespace

StagedBackupOutput::StagedBackupOutput(fs::path target)
    : target_(std::move(target)), staged_(sibling(target_, "part")) {}

StagedBackupOutput::~StagedBackupOutput() {
  if (committed_) return;
  std::error_code ignored;
  fs::remove_all(staged_, ignored);
}

void StagedBackupOutput::commit() {
  if (!present(staged_)) return;
  std::error_code ec;
  // Links aren't followed: a link to a folder counts as no folder, and the rename replaces the
  // link itself.
  const bool folder_in_the_way = fs::is_directory(fs::symlink_status(target_, ec));
  if (!folder_in_the_way) {
    if (std::rename(staged_.c_str(), target_.c_str()) != 0) move_failed(target_, errno);
    committed_ = true;
    return;
  }
  const fs::path aside = sibling(target_, "old");
  // A rename can't put a file over a folder or replace one that has contents, so the old folder
  // must leave first.
  if (std::rename(target_.c_str(), aside.c_str()) != 0) move_failed(target_, errno);
  if (std::rename(staged_.c_str(), target_.c_str()) != 0) {
    // Saved before the rename back, which may overwrite errno.
    const int error = errno;
    std::rename(aside.c_str(), target_.c_str());
    move_failed(target_, error);
  }
  committed_ = true;
  fs::remove_all(aside, ec);
}

}  // namespace quillmere
