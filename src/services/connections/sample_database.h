#pragma once

#include <filesystem>
#include <span>

namespace quillmere {

// The sample database built from resources/sample/quillmere-sample.sql, embedded at build time.
std::span<const unsigned char> sample_database_bytes();

// Makes sure "samples/quillmere-sample.db" exists under `data_dir` and returns its path. The copy
// is written to a temporary file in the same folder and then linked into place, so a partial file
// never counts as the copy and an existing copy (the user may have changed it) is never touched.
// Throws AppError SYS_001.
std::filesystem::path ensure_sample_database(const std::filesystem::path& data_dir);

}  // namespace quillmere
