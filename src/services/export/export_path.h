#pragma once

#include <filesystem>

#include "support/files/staged_output.h"

namespace quillmere {

// Makes the output path usable before anything is written: a directory with entries at the path
// fails with EXPORT_001 "Cannot remove directory at export path {path}: {reason}" (its entries
// are never touched; an empty one is replaced when the export succeeds), and a missing parent is
// created with its ancestors (EXPORT_001 "Cannot create output directory {parent}: {reason}").
void prepare_export_path(const std::filesystem::path& path);

// The staged file of an export writing to `target`: a folder at the target is replaced only when
// it is empty.
inline StagedOutput staged_export_file(std::filesystem::path target) {
  return StagedOutput(std::move(target), StagedOutput::FolderAtTarget::ReplaceIfEmpty);
}

// Moves the written file over its target. Throws EXPORT_001: "Cannot remove directory at export
// path {path}: {reason}" for a folder there that holds entries, else the system's text.
void commit_staged_export(StagedOutput& staged);

}  // namespace quillmere
