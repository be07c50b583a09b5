#pragma once

#include <filesystem>

namespace quillmere {

// What a backup writes while it runs: a hidden sibling of the output path whose name ends with the
// output's own file name (so engines that read the extension see the same one). Moved over the
// output only by commit, so a failed or cancelled backup leaves a file or folder already at the
// output path as it was; removed (with anything in it) when it goes uncommitted. Single-owner.
class StagedBackupOutput {
 public:
  explicit StagedBackupOutput(std::filesystem::path target);
  StagedBackupOutput(const StagedBackupOutput&) = delete;
  StagedBackupOutput& operator=(const StagedBackupOutput&) = delete;
  ~StagedBackupOutput();

  const std::filesystem::path& path() const { return staged_; }

  // Moves what was written into place; a folder already at the output is moved aside first and
  // removed once the new one is in (put back if the move fails). Nothing written: nothing moves.
  // Throws BACKUP_001 "Failed to move the backup into place at {path}: {reason}".
  void commit();

 private:
  std::filesystem::path target_;
  std::filesystem::path staged_;
  bool committed_ = false;
};

}  // namespace quillmere
