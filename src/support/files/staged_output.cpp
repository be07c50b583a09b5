/*
 * Lets an output be written beside its target and swapped in by rename once it is complete. The
 * constructor picks the staged path but creates nothing; the caller writes there, then calls
 * commit. Until commit sets committed_, the destructor deletes whatever was staged.
 */
#include "support/files/staged_output.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>

#include "support/crypto/uuid.h"

namespace quillmere {
namespace fs = std::filesystem;
namespace {

// Staying in the target's own folder lets a rename do the move instead of a copy across file
// systems. For "dump.sql" the name looks like ".qm-part-1a2b3c4d-dump.sql", the random part
// keeping runs apart.
fs::path sibling(const fs::path& target, const char* purpose) {
  return target.parent_path() /
         fmt::format(".qm-{}-{}-{}", purpose, random_uuid_v4().substr(0, 8), target.filename().string());
}

// Looks at the link itself, so a dangling symlink counts as present; a failed lookup counts as
// absent.
bool present(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(path, ignored));
}

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

// The staged path is built from target_, not from the moved-from parameter, so target_ must stay
// declared before staged_.
StagedOutput::StagedOutput(fs::path target, FolderAtTarget folder)
    : target_(std::move(target)), folder_(folder), staged_(sibling(target_, "part")) {}

StagedOutput::~StagedOutput() {
  if (committed_) return;
  std::error_code ignored;
  fs::remove_all(staged_, ignored);
}

std::optional<StagedOutput::CommitFailure> StagedOutput::commit() {
  if (!present(staged_)) return std::nullopt;
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(target_, ec))) {
    if (folder_ == FolderAtTarget::Replace) {
      if (fs::is_directory(fs::symlink_status(staged_, ec))) return replace_folder();
      return CommitFailure{true, std::make_error_code(std::errc::is_a_directory)};
    }
    // Removes only an empty folder. A false result without an error means it was already gone,
    // which is fine.
    if (!fs::remove(target_, ec) && ec) return CommitFailure{true, ec};
  }
  if (std::rename(staged_.c_str(), target_.c_str()) != 0) return CommitFailure{false, last_error()};
  committed_ = true;
  return std::nullopt;
}

std::optional<StagedOutput::CommitFailure> StagedOutput::replace_folder() {
  const fs::path aside = sibling(target_, "old");
  // A rename cannot replace a folder that has entries, so the old one steps aside first.
  if (std::rename(target_.c_str(), aside.c_str()) != 0) return CommitFailure{false, last_error()};
  if (std::rename(staged_.c_str(), target_.c_str()) != 0) {
    // The error is saved before the old folder is put back, because that rename can overwrite
    // errno.
    const std::error_code error = last_error();
    std::rename(aside.c_str(), target_.c_str());
    return CommitFailure{false, error};
  }
  // The new folder is in place from here on, so failing to delete the old one does not fail the
  // commit.
  committed_ = true;
  std::error_code ignored;
  fs::remove_all(aside, ignored);
  return std::nullopt;
}

}  // namespace quillmere
