#pragma once

#include <filesystem>
#include <string_view>

namespace quillmere {

// Creates parent/<prefix><six random letters and digits>, drawing new letters while the name is
// taken, 65536 tries in all. Throws std::filesystem::filesystem_error ("too many temporary files
// exist", naming the parent, once the tries are used up).
std::filesystem::path create_unique_dir(const std::filesystem::path& parent, std::string_view prefix);

// A fresh private ".tmp…" directory in the system temporary directory, removed with everything in
// it when the object goes, whatever the work's outcome.
class WorkDir {
 public:
  WorkDir();  // throws std::filesystem::filesystem_error
  ~WorkDir();
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace quillmere
