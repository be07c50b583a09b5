#pragma once

#include <filesystem>

namespace quillmere {

// Makes the output path usable before anything is written: a directory with entries at the path
// fails with EXPORT_001 "Cannot remove directory at export path {path}: {reason}" (its entries
// are never touched; an empty one is replaced when the export succeeds), and a missing parent is
// created with its ancestors (EXPORT_001 "Cannot create output directory {parent}: {reason}").
void prepare_export_path(const std::filesystem::path& path);

// The file an export writes while it runs: a hidden file beside the target, moved into place only
// by commit, so a failed or cancelled export leaves the target as it was. Removed when it goes
// uncommitted. Single-owner.
class StagedExportFile {
 public:
  explicit StagedExportFile(std::filesystem::path target);
  StagedExportFile(const StagedExportFile&) = delete;
  StagedExportFile& operator=(const StagedExportFile&) = delete;
  ~StagedExportFile();

  const std::filesystem::path& path() const { return staged_; }
  const std::filesystem::path& target() const { return target_; }
  // The directory both live in ("." for a bare file name).
  std::filesystem::path directory() const;

  // Moves the written file over the target, replacing a file or an empty directory there.
  // Throws EXPORT_001 with the system's text.
  void commit();

 private:
  std::filesystem::path target_;
  std::filesystem::path staged_;
  bool committed_ = false;
};

}  // namespace quillmere
