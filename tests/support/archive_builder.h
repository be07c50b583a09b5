#pragma once

#include <string>
#include <vector>

namespace quillmere::testing {

// One entry of a test archive, written exactly as given (no path clean-up), so that hostile
// archives can be made too.
struct ArchiveEntry {
  enum class Kind { File, Directory, Symlink, Hardlink };
  std::string path;
  std::string content;  // a file's bytes, or the target of a link
  Kind kind = Kind::File;
  int mode = 0644;
};

// The bytes of a ZIP archive or of a gzip-compressed tar holding the entries in order.
std::string build_zip(const std::vector<ArchiveEntry>& entries);
std::string build_tgz(const std::vector<ArchiveEntry>& entries);

}  // namespace quillmere::testing
