#pragma once

#include <filesystem>
#include <optional>
#include <system_error>

namespace quillmere {

// What a run writes while it goes (an export's file, a backup's file or folder): a hidden sibling
// of the target whose name ends with the target's own file name, so tools that read the extension
// see the same one. Only commit moves it over the target, so a failed or cancelled run leaves what
// is at the target as it was; removed, with anything in it, when it goes uncommitted.
// Single-owner.
class StagedOutput {
 public:
  // What commit does with a folder at the target.
  enum class FolderAtTarget {
    ReplaceIfEmpty,  // an empty one is removed; one with entries fails the commit and keeps them
    Replace,         // one the caller found to hold an earlier output of the same kind, and only
                     // by a folder: moved aside, then removed with its entries once the new output
                     // is in (put back when that move fails); a file never replaces a folder
  };

  struct CommitFailure {
    bool removing_folder = false;  // removing the folder at the target, else moving the output in
    std::error_code error;
  };

  StagedOutput(std::filesystem::path target, FolderAtTarget folder);
  StagedOutput(const StagedOutput&) = delete;
  StagedOutput& operator=(const StagedOutput&) = delete;
  ~StagedOutput();

  const std::filesystem::path& path() const { return staged_; }
  const std::filesystem::path& target() const { return target_; }

  // Moves what was written over the target; when nothing was written nothing moves. Answers the
  // step that failed, or none.
  std::optional<CommitFailure> commit();

 private:
  std::optional<CommitFailure> replace_folder();

  const std::filesystem::path target_;
  const FolderAtTarget folder_;
  const std::filesystem::path staged_;
  bool committed_ = false;
};

}  // namespace quillmere
